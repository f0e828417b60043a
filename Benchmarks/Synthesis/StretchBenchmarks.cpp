// The two tempo stretchers, from the release build:
//
//   build/release/bin/StretchBenchmarks
//
//   BM_OfflineStretch/rate
//       PCMTimeStretcher.stretch (SoundTouch).
//   BM_LiveStretch/rate
//       TimePitchStretcher as the player runs it: blocks of 1024 frames,
//       then silence until the input's end is out.
//
// Counters (rate = the argument / 100):
//   x_realtime        seconds of audio (10 s of a 44.1 kHz tone) per second of work
//   duration_err_pct  the audible length of a 2 s buzz between silences,
//                     against 2 s / rate
//   pitch_cents       mean distance of the stretched 150 Hz buzz's pitch
//                     track from 150 Hz, over its middle half
//   roundtrip_lsd_db  log-spectral distance between 11 s of speech (jfk.wav,
//                     16 kHz) and the same speech stretched by rate and back
//                     by 1 / rate; lower is closer
//
// The reference: Rubber Band 3.1.2 (RB), which both stretchers ran on before,
// measured in the same run as SoundTouch 2.3.2 (release build, 8 cores
// under a load average of 5). Offline, Rubber Band ran its finer engine,
// studied the whole input first, and went through the same silent tail and
// loudest-window cut; live, its real-time faster engine, primed with its
// start pad and its start delay dropped.
//
//   offline       x_realtime      duration_err_pct   pitch_cents     roundtrip_lsd_db
//   rate       SoundTouch  RB     SoundTouch  RB     SoundTouch  RB  SoundTouch  RB
//   0.80          320      17.5     -0.00   +0.26       0.00  0.01     3.60   3.90
//   1.25          554      23.9     -0.00   +0.06       0.00  0.04     4.53   4.48
//   1.67          649      26.8     -0.71   +0.22       0.00  0.03     5.45   5.92
//   2.00          705      28.9     +0.66   +0.22       0.00  0.03     5.84   6.60
//
//   live
//   0.80          448      40.4     -0.00   +0.43       0.00  1.92     3.60   4.91
//   1.25          593      75.1     -0.00   +0.61       0.00  3.08     4.53   5.42
//   1.67          693      75.0     -0.71   +0.75       0.00  1.44     5.45   6.30
//   2.00          758      74.8     +0.66   +0.80       0.00  4.67     5.84   6.58

#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Audio/TimePitchStretcher.hpp"
#include "VoxletCore/Synthesis/PCMTimeStretcher.hpp"

#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace {

using namespace voxlet;
using Signal = std::vector<float>;
using Stretch = std::function<Signal(std::span<const float>, double sampleRate, float rate)>;

constexpr std::size_t liveBlockFrames = 1024;

std::size_t expectedFrames(std::size_t input, float rate) {
    return static_cast<std::size_t>(std::llround(static_cast<double>(input) / static_cast<double>(rate)));
}

// ---- The stretchers ---------------------------------------------------------

Signal liveStretch(std::span<const float> input, double sampleRate, float rate) {
    TimePitchStretcher stretcher(sampleRate, 1);
    stretcher.setRate(rate);
    const std::size_t want = expectedFrames(input.size(), rate);
    Signal out;
    out.reserve(want + 2 * liveBlockFrames);
    Signal block(liveBlockFrames);
    const Signal silence(liveBlockFrames, 0.0f);
    for (std::size_t at = 0; out.size() < want; at += liveBlockFrames) {
        const float* from = silence.data();
        std::size_t count = liveBlockFrames;
        if (at < input.size()) {
            from = input.data() + at;
            count = std::min(liveBlockFrames, input.size() - at);
        }
        stretcher.put(from, static_cast<std::uint32_t>(count));
        while (const std::uint32_t got = stretcher.receive(block.data(), liveBlockFrames)) {
            out.insert(out.end(), block.begin(), block.begin() + got);
        }
    }
    out.resize(want);
    return out;
}

// ---- The signals ------------------------------------------------------------

Signal tone(std::size_t count, double rate) {
    Signal samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 220 * static_cast<double>(i) / rate));
    }
    return samples;
}

// A voice-like buzz: ten harmonics of `hertz` falling off as 1/k.
Signal buzz(std::size_t count, double rate, double hertz) {
    Signal samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        double value = 0;
        for (int k = 1; k <= 10; ++k) value += std::sin(2 * M_PI * k * hertz * static_cast<double>(i) / rate) / k;
        samples[i] = static_cast<float>(0.2 * value);
    }
    return samples;
}

const Signal& speech() {
    static const Signal samples = [] {
        auto buffer = AudioFile::openForReading(VOXLET_JFK_WAV)->readAll();
        return Signal(buffer->channel(0), buffer->channel(0) + buffer->frameLength());
    }();
    return samples;
}

constexpr double speechRate = 16000;

// ---- The measures -----------------------------------------------------------

// The audible length of `samples`, in seconds: from the first to the last
// sample above a tenth of the peak.
double audibleSeconds(const Signal& samples, double rate) {
    float peak = 0;
    for (float value : samples) peak = std::max(peak, std::fabs(value));
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.1f * peak) {
            first = std::min(first, i);
            last = i;
        }
    }
    return first < last ? static_cast<double>(last - first) / rate : 0.0;
}

// The pitch of 40 ms from `at`, by normalised autocorrelation over 70 to
// 400 Hz, refined between lags; 0 where the frame is not voiced.
double pitchAt(const Signal& samples, std::size_t at, double rate) {
    const auto window = static_cast<std::size_t>(rate * 0.04);
    const auto lowest = static_cast<std::size_t>(rate / 400);
    const auto highest = static_cast<std::size_t>(rate / 70);
    if (at + window + highest + 1 >= samples.size()) return 0;
    const auto correlation = [&](std::size_t lag) {
        double cross = 0, a = 0, b = 0;
        for (std::size_t i = 0; i < window; ++i) {
            cross += samples[at + i] * samples[at + i + lag];
            a += samples[at + i] * samples[at + i];
            b += samples[at + i + lag] * samples[at + i + lag];
        }
        return cross / std::sqrt(a * b + 1e-20);
    };
    std::vector<double> values;
    for (std::size_t lag = lowest; lag <= highest; ++lag) values.push_back(correlation(lag));
    const double top = *std::max_element(values.begin(), values.end());
    if (top < 0.8) return 0;
    // The shortest period that nearly matches the best, so that a period's
    // multiple (an octave down) is not taken for it.
    std::size_t best = 0;
    for (std::size_t k = 1; k + 1 < values.size(); ++k) {
        if (values[k] >= 0.9 * top && values[k] >= values[k - 1] && values[k] >= values[k + 1]) {
            best = lowest + k;
            break;
        }
    }
    if (best == 0) return 0;
    const double bestValue = values[best - lowest];
    const double before = correlation(best - 1), after = correlation(best + 1);
    const double curve = before - 2 * bestValue + after;
    const double offset = curve != 0 ? 0.5 * (before - after) / curve : 0;
    return rate / (static_cast<double>(best) + offset);
}

double meanCentsFrom(const Signal& samples, double rate, double hertz) {
    double sum = 0;
    int frames = 0;
    const auto hop = static_cast<std::size_t>(rate / 100);
    for (std::size_t at = samples.size() / 4; at < 3 * samples.size() / 4; at += hop) {
        const double pitch = pitchAt(samples, at, rate);
        if (pitch <= 0) continue;
        sum += std::fabs(1200 * std::log2(pitch / hertz));
        ++frames;
    }
    return frames ? sum / frames : -1;
}

// The mean over frames within 30 dB of the loudest of the RMS difference,
// in dB, of the power spectra between 100 Hz and 7 kHz (a floor 60 dB below
// each frame's peak), after lining `b` up with `a` within 20 ms.
double logSpectralDistance(const Signal& a, const Signal& b, double rate) {
    constexpr int n = 1024;
    constexpr std::size_t hop = 256;
    const std::size_t length = std::min(a.size(), b.size());
    const auto reach = static_cast<std::ptrdiff_t>(rate / 50);
    if (length < n + 2 * static_cast<std::size_t>(reach)) return -1;
    std::ptrdiff_t lag = 0;
    double bestCross = -1e300;
    for (std::ptrdiff_t l = -reach; l <= reach; ++l) {
        double cross = 0;
        for (std::size_t i = static_cast<std::size_t>(reach); i + static_cast<std::size_t>(reach) < length; i += 4) {
            cross += a[i] * b[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + l)];
        }
        if (cross > bestCross) {
            bestCross = cross;
            lag = l;
        }
    }
    std::unique_ptr<kiss_fftr_state, void (*)(void*)> config(kiss_fftr_alloc(n, 0, nullptr, nullptr), kiss_fftr_free);
    Signal hann(n), frameA(n), frameB(n);
    for (int i = 0; i < n; ++i) hann[i] = 0.5f * (1 - static_cast<float>(std::cos(2 * M_PI * i / n)));
    std::vector<kiss_fft_cpx> spectrumA(n / 2 + 1), spectrumB(n / 2 + 1);
    const int low = std::max(1, static_cast<int>(100.0 * n / rate));
    const int high = std::min(n / 2, static_cast<int>(7000.0 * n / rate));
    std::vector<std::size_t> starts;
    std::vector<double> energies;
    for (auto at = static_cast<std::size_t>(reach); at + n + static_cast<std::size_t>(reach) < length; at += hop) {
        double energy = 0;
        for (int i = 0; i < n; ++i) energy += a[at + i] * a[at + i];
        starts.push_back(at);
        energies.push_back(energy);
    }
    const double loudest = *std::max_element(energies.begin(), energies.end());
    double total = 0;
    int frames = 0;
    const auto power = [](const kiss_fft_cpx& x) {
        return static_cast<double>(x.r) * x.r + static_cast<double>(x.i) * x.i;
    };
    for (std::size_t f = 0; f < starts.size(); ++f) {
        if (energies[f] < loudest * 1e-3) continue;
        for (int i = 0; i < n; ++i) {
            frameA[i] = a[starts[f] + i] * hann[i];
            frameB[i] = b[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(starts[f] + i) + lag)] * hann[i];
        }
        kiss_fftr(config.get(), frameA.data(), spectrumA.data());
        kiss_fftr(config.get(), frameB.data(), spectrumB.data());
        double peak = 0;
        for (int k = low; k < high; ++k) peak = std::max(peak, power(spectrumA[k]));
        double squares = 0;
        for (int k = low; k < high; ++k) {
            const double d = 10 * std::log10((power(spectrumA[k]) + peak * 1e-6) / (power(spectrumB[k]) + peak * 1e-6));
            squares += d * d;
        }
        total += std::sqrt(squares / (high - low));
        ++frames;
    }
    return frames ? total / frames : -1;
}

void reportQuality(benchmark::State& state, const Stretch& stretch, float rate) {
    constexpr double rate44 = 44100;
    Signal burst(static_cast<std::size_t>(0.5 * rate44), 0.0f);
    const auto voiced = buzz(static_cast<std::size_t>(2 * rate44), rate44, 150);
    burst.insert(burst.end(), voiced.begin(), voiced.end());
    burst.resize(burst.size() + static_cast<std::size_t>(0.5 * rate44), 0.0f);
    const double expected = 2.0 / rate;
    const double heard = audibleSeconds(stretch(burst, rate44, rate), rate44);
    state.counters["duration_err_pct"] = 100 * (heard - expected) / expected;
    state.counters["pitch_cents"] = meanCentsFrom(stretch(voiced, rate44, rate), rate44, 150);
    const auto there = stretch(speech(), speechRate, rate);
    const auto back = stretch(there, speechRate, 1.0f / rate);
    state.counters["roundtrip_lsd_db"] = logSpectralDistance(speech(), back, speechRate);
}

void runStretch(benchmark::State& state, const Stretch& stretch) {
    const float rate = static_cast<float>(state.range(0)) / 100.0f;
    const auto input = tone(441000, 44100);
    for (auto _ : state) benchmark::DoNotOptimize(stretch(input, 44100, rate));
    state.counters["x_realtime"] =
        benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    reportQuality(state, stretch, rate);
}

void BM_OfflineStretch(benchmark::State& state) { runStretch(state, PCMTimeStretcher::stretch); }
void BM_LiveStretch(benchmark::State& state) { runStretch(state, liveStretch); }

BENCHMARK(BM_OfflineStretch)->Arg(80)->Arg(125)->Arg(167)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveStretch)->Arg(80)->Arg(125)->Arg(167)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
