#include <gtest/gtest.h>

#include <kiss_fftr.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int size = 1024;

using Config = std::unique_ptr<kiss_fftr_state, void (*)(void*)>;

Config transform(bool inverse) {
    return Config(kiss_fftr_alloc(size, inverse ? 1 : 0, nullptr, nullptr), kiss_fftr_free);
}

double magnitude(const kiss_fft_cpx& x) { return std::hypot(static_cast<double>(x.r), static_cast<double>(x.i)); }

} // namespace

// The forward real transform is the plain, unscaled DFT in its packed half:
// a cosine centred on bin k reads N·A/2 there, a constant N·c at bin 0, and
// nothing leaks into the other bins.
TEST(KissFFT, ForwardTransformIsTheUnscaledDFT) {
    const auto forward = transform(false);
    ASSERT_TRUE(forward);
    constexpr int bin = 37;
    constexpr double amplitude = 0.25, offset = 0.125;
    std::vector<float> input(size);
    for (int i = 0; i < size; ++i) {
        input[i] = static_cast<float>(offset + amplitude * std::cos(2.0 * M_PI * bin * i / size));
    }
    std::vector<kiss_fft_cpx> output(size / 2 + 1);
    kiss_fftr(forward.get(), input.data(), output.data());
    EXPECT_NEAR(output[0].r, offset * size, 1e-3);
    EXPECT_NEAR(output[0].i, 0.0, 1e-3);
    EXPECT_NEAR(magnitude(output[bin]), amplitude * size / 2, 1e-3);
    for (int k = 1; k <= size / 2; ++k) {
        if (k == bin) continue;
        EXPECT_LT(magnitude(output[k]), 1e-3) << k;
    }
}

// The inverse gives the input back scaled by N.
TEST(KissFFT, InverseUndoesTheForwardUpToN) {
    const auto forward = transform(false);
    const auto inverse = transform(true);
    ASSERT_TRUE(forward && inverse);
    std::vector<float> input(size);
    for (int i = 0; i < size; ++i) input[i] = static_cast<float>(std::sin(0.37 * i) * std::exp(-0.002 * i));
    std::vector<kiss_fft_cpx> spectrum(size / 2 + 1);
    std::vector<float> back(size);
    kiss_fftr(forward.get(), input.data(), spectrum.data());
    kiss_fftri(inverse.get(), spectrum.data(), back.data());
    for (int i = 0; i < size; ++i) EXPECT_NEAR(back[i] / size, input[i], 1e-5) << i;
}
