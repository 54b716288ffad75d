// data/snd: two ambient loops and six effects, 16-bit PCM mono at 44.1 kHz, synthesised.
#include <algorithm>
#include <cmath>
#include <vector>

#include "assetgen.h"
#include "dmath.h"
#include "noise.h"
#include "writers.h"

namespace {

constexpr int kRate = 44100;
constexpr double kTwoPi = 2.0 * dm::kPi;

using Wave = std::vector<double>;

// Rounds to the nearest sample: 0.15 s gives 6615 samples.
int samplesFor(double seconds) { return (int)std::nearbyint(seconds * kRate); }

// Chamberlin state-variable filter; cutoff may change per sample.
struct Svf {
    // Low-pass and band-pass states; q = 1 / resonance, so a larger resonance damps the band less.
    double low = 0, band = 0;
    double q;
    explicit Svf(double resonance) : q(1.0 / resonance) {}
    void step(double in, double cutoff) {
        // Cutoff capped at kRate / 6 = 7350 Hz, where f reaches 2 sin(pi / 6) = 1.
        double f = 2.0 * dm::sin(dm::kPi * std::min(cutoff, kRate / 6.0) / kRate);
        low += f * band;
        double high = in - low - q * band;
        band += f * high;
    }
};

struct OnePole {
    double y = 0;
    double lowpass(double in, double cutoff) {
        // Coefficient from the cutoff: 520 Hz gives a of about 0.071, the share of the gap to the
        // input closed each sample.
        double a = 1.0 - dm::exp(-kTwoPi * cutoff / kRate);
        y += a * (in - y);
        return y;
    }
};

double white(Rng& rng) { return rng.unit() * 2.0 - 1.0; }

// A loop made from `make` producing n + fade samples: the tail is faded into the head, then
// the loop is turned to start on an upward zero crossing, where it also ends.
Wave seamless(int n, int fade, Wave raw) {
    // The first n samples; raw must hold at least n + fade.
    Wave loop(raw.begin(), raw.begin() + n);
    for (int i = 0; i < fade; ++i) {
        double w = (double)i / fade;
        double a = dm::sin(0.5 * dm::kPi * w), b = dm::cos(0.5 * dm::kPi * w);
        // Equal-power crossfade: loop[0] is raw[n], the sample that followed raw[n - 1], so
        // wrapping from the end to the start continues the signal.
        loop[i] = raw[i] * a + raw[n + i] * b;
    }
    return loop;
}

// Call last: the crossing is chosen on the 16-bit values that will be written.
Wave startAtZeroCrossing(const Wave& loop) {
    int n = (int)loop.size(), best = 0;
    double best_jump = 1e9;
    for (int i = 1; i < n; ++i) {
        // An upward crossing in the rounded 16-bit values; the smallest such step is kept. With
        // none found, best stays 0 and the loop comes back unchanged.
        if (std::nearbyint(loop[i - 1] * 32767.0) < 0 && std::nearbyint(loop[i] * 32767.0) >= 0) {
            double jump = loop[i] - loop[i - 1];
            if (jump < best_jump) {
                best_jump = jump;
                best = i;
            }
        }
    }
    Wave out(n);
    // Rotation puts loop[best] first and loop[best - 1] last, so the step across the wrap is
    // best_jump.
    for (int i = 0; i < n; ++i) out[i] = loop[(best + i) % n];
    return out;
}

void normalizePeak(Wave& w, double peak) {
    // A floor of 1e-9 keeps silence from dividing by zero.
    double m = 1e-9;
    for (double v : w) m = std::max(m, std::fabs(v));
    for (double& v : w) v *= peak / m;
}

// Short fades at both ends so a one-shot neither starts nor stops with a click.
void edgeFades(Wave& w, double in_s, double out_s) {
    // At least one sample each; 0.002 s is 88 samples. The first and last samples become zero.
    int a = std::max(1, samplesFor(in_s)), b = std::max(1, samplesFor(out_s));
    int n = (int)w.size();
    for (int i = 0; i < std::min(a, n); ++i) w[i] *= (double)i / a;
    for (int i = 0; i < std::min(b, n); ++i) w[n - 1 - i] *= (double)i / b;
}

std::vector<int16_t> toPcm(const Wave& w) {
    std::vector<int16_t> s(w.size());
    for (size_t i = 0; i < w.size(); ++i)
        s[i] = (int16_t)std::clamp(std::nearbyint(w[i] * 32767.0), -32767.0, 32767.0);
    return s;
}

// One bird call: a few quick notes sweeping down, each with a little vibrato.
void addChirp(Wave& loop, int start, Rng& rng) {
    // One to four notes: unit() is below 1, so the product truncates to 0 to 3.
    int notes = 1 + (int)(rng.unit() * 4);
    double f0 = rng.range(2600, 4800), gain = rng.range(0.25, 0.6);
    int pos = start;
    int n = (int)loop.size();
    for (int k = 0; k < notes; ++k) {
        int len = samplesFor(rng.range(0.04, 0.11));
        double sweep = rng.range(-1800, 600), phase = 0;
        for (int i = 0; i < len; ++i) {
            double t = (double)i / len;
            double env = dm::sin(dm::kPi * t);
            env *= env;
            // Vibrato of ±180 Hz at 28 Hz around a linear sweep.
            double f = f0 + sweep * t + 180.0 * dm::sin(kTwoPi * 28.0 * i / kRate);
            phase += kTwoPi * f / kRate;
            // Wraps modulo the loop length, so a call starting near the end finishes at the start.
            loop[(pos + i) % n] += gain * env * dm::sin(phase);
        }
        pos += len + samplesFor(rng.range(0.02, 0.07));
        f0 *= rng.range(0.9, 1.12);
    }
}

Wave forest() {
    int n = samplesFor(6.0), fade = samplesFor(0.5);
    // Fixed seeds make every sound the same on each run. One generator feeds both the noise and
    // the chirps, so changing the noise length moves the chirps.
    Rng rng(1001);
    Wave raw(n + fade);
    OnePole lp, lp2;
    for (double& v : raw) v = lp2.lowpass(lp.lowpass(white(rng), 520.0), 1400.0);
    Wave loop = seamless(n, fade, raw);
    // Normalised before the birds are added, so the bed's level relative to them is set before the
    // final normalisation.
    normalizePeak(loop, 0.25);
    // leaves rustling: a gentle swell with whole cycles per loop
    for (int i = 0; i < n; ++i) loop[i] *= 0.8 + 0.2 * dm::sin(kTwoPi * 3.0 * i / n);
    int calls = 7;
    for (int c = 0; c < calls; ++c) addChirp(loop, (int)(rng.unit() * n), rng);
    normalizePeak(loop, 0.55);
    return startAtZeroCrossing(loop);
}

Wave wind() {
    int n = samplesFor(7.0), fade = samplesFor(0.8);
    Rng rng(2002);
    Wave raw(n + fade);
    OnePole a, b;
    Svf howl(6.0);
    for (int i = 0; i < n + fade; ++i) {
        double x = white(rng);
        double low = b.lowpass(a.lowpass(x, 260.0), 420.0);
        // Resonant band whose centre swings 520 ± 160 Hz, two cycles per n samples, so it matches
        // across the wrap.
        howl.step(x * 0.05, 520.0 + 160.0 * dm::sin(kTwoPi * 2.0 * i / n));
        raw[i] = low + howl.band;
    }
    Wave loop = seamless(n, fade, raw);
    for (int i = 0; i < n; ++i) {
        // One cycle per loop between 0.4 and 1.0, squared to 0.16 to 1.0.
        double swell = 0.4 + 0.6 * (0.5 + 0.5 * dm::sin(kTwoPi * 1.0 * i / n - 1.0));
        loop[i] *= swell * swell;
    }
    normalizePeak(loop, 0.6);
    return startAtZeroCrossing(loop);
}

Wave pickup() {
    int n = samplesFor(0.15);
    Wave w(n);
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        // Here t runs 0 to 1 over the sound, not in seconds; the pitch glides from 620 to 1488 Hz.
        double t = (double)i / n;
        double f = 620.0 * dm::pow(2.4, t);
        phase += kTwoPi * f / kRate;
        double env = dm::exp(-3.0 * t) * dm::smoothstep(0.0, 0.05, t);
        w[i] = env * (dm::sin(phase) + 0.3 * dm::sin(2 * phase) + 0.1 * dm::sin(3 * phase));
    }
    edgeFades(w, 0.002, 0.01);
    normalizePeak(w, 0.7);
    return w;
}

Wave arrowShot() {
    int n = samplesFor(0.3);
    Rng rng(3003);
    Wave w(n);
    Svf whoosh(1.2);
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        // t in seconds here; the string starts at about 206 Hz and settles toward 165 Hz.
        double t = (double)i / kRate;
        // the string: a plucked low note with its overtones, dying fast
        double f = 165.0 * (1.0 + 0.25 * dm::exp(-t * 40.0));
        phase += kTwoPi * f / kRate;
        double twang =
            dm::exp(-t * 18.0) * (dm::sin(phase) + 0.5 * dm::sin(2 * phase) + 0.25 * dm::sin(3 * phase));
        // the arrow leaving: band-passed noise rising and fading
        whoosh.step(white(rng), 900.0 + 3000.0 * t);
        double air = whoosh.band * dm::smoothstep(0.0, 0.05, t) * dm::exp(-t * 9.0);
        w[i] = 0.8 * twang + 1.2 * air;
    }
    edgeFades(w, 0.001, 0.02);
    normalizePeak(w, 0.8);
    return w;
}

Wave spellShoot() {
    int n = samplesFor(0.4);
    Rng rng(4004);
    Wave w(n);
    Svf sweep(3.5);
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        double t = (double)i / n;
        // t normalised; the cutoff rises from 300 to 3000 Hz while the tone glides from 220 to 720
        // Hz.
        double cutoff = 300.0 * dm::pow(10.0, t);
        sweep.step(white(rng), cutoff);
        phase += kTwoPi * (220.0 + 500.0 * t) / kRate;
        double env = dm::smoothstep(0.0, 0.35, t) * (1.0 - dm::smoothstep(0.75, 1.0, t));
        w[i] = env * (sweep.band + 0.15 * dm::sin(phase));
    }
    edgeFades(w, 0.002, 0.02);
    normalizePeak(w, 0.8);
    return w;
}

Wave fireball() {
    int n = samplesFor(0.8);
    Rng rng(5005);
    Wave w(n);
    OnePole lp, rumble_lp;
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        double t = (double)i / kRate;
        // Crackle cutoff starts at 5200 Hz and falls toward 200; the rumble tone drops from 70 to
        // 50 Hz by 0.8 s.
        double cutoff = 200.0 + 5000.0 * dm::exp(-t * 6.0);
        double crackle = lp.lowpass(white(rng), cutoff);
        phase += kTwoPi * (70.0 - 25.0 * t) / kRate;
        double rumble = rumble_lp.lowpass(white(rng), 120.0) * 3.0 + 0.4 * dm::sin(phase);
        double env = dm::smoothstep(0.0, 0.006, t) * dm::exp(-t * 5.5);
        w[i] = env * (crackle + rumble);
    }
    edgeFades(w, 0.001, 0.05);
    normalizePeak(w, 0.9);
    return w;
}

Wave footstep() {
    int n = samplesFor(0.12);
    Rng rng(6006);
    Wave w(n);
    Svf body(0.9);
    // a handful of tiny crackles inside a soft thud of filtered noise
    std::vector<int> grains;
    // Nine grain starts in the first 80% of the sound, drawn before any noise so their places
    // depend only on the seed.
    for (int k = 0; k < 9; ++k) grains.push_back((int)(rng.unit() * n * 0.8));
    for (int i = 0; i < n; ++i) {
        double t = (double)i / n;
        body.step(white(rng), 700.0);
        double v = body.low * dm::smoothstep(0.0, 0.08, t) * dm::exp(-t * 5.0);
        for (int g : grains) {
            int d = i - g;
            // Each grain lasts 90 samples (about 2 ms), decaying with a time constant of 18
            // samples.
            if (d >= 0 && d < 90) v += 0.35 * white(rng) * dm::exp(-d / 18.0);
        }
        w[i] = v;
    }
    edgeFades(w, 0.002, 0.02);
    normalizePeak(w, 0.6);
    return w;
}

Wave thump() {
    int n = samplesFor(0.2);
    Rng rng(7007);
    Wave w(n);
    OnePole click;
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        double t = (double)i / kRate;
        // Pitch falls from 110 Hz toward 45 Hz; the click decays 7.5 times faster than the thud.
        phase += kTwoPi * (45.0 + 65.0 * dm::exp(-t * 30.0)) / kRate;
        double thud = dm::sin(phase) * dm::exp(-t * 16.0);
        double hit = click.lowpass(white(rng), 1500.0) * dm::exp(-t * 120.0) * 2.0;
        w[i] = thud + hit;
    }
    edgeFades(w, 0.001, 0.02);
    normalizePeak(w, 0.9);
    return w;
}

}  // namespace

bool generateSounds(const std::string& data_dir) {
    std::string d = data_dir + "/snd/";
    struct Item {
        const char* name;
        Wave (*make)();
    };
    const Item items[] = {
        {"forest.wav", forest},
        {"wind.wav", wind},
        {"pickup.wav", pickup},
        {"arrow_shot.wav", arrowShot},
        {"spell_shoot.wav", spellShoot},
        {"fireball.wav", fireball},
        {"footstep_grass_4.wav", footstep},
        {"thump.wav", thump},
    };
    // Each maker runs once, in table order; the first failed write stops the rest. Files go in
    // data_dir/snd/.
    for (const Item& it : items)
        if (!writeWav(d + it.name, kRate, toPcm(it.make()))) return false;
    return true;
}
