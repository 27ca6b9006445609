/*
 * Tests how browser crop values become source pixels. parseCropValue accepts only plain decimal
 * text in any locale and returns -1 for anything else. sourceRect scales a displayed rectangle by
 * a factor and rounds halves to even. maxImagePixels reads its limit from the environment.
 */
#include "imaging/FrontImage.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string>

namespace {

using imaging::Rect;

struct ValueCase {
  const char* text;
  float value;
};

class CropValue : public testing::TestWithParam<ValueCase> {};

TEST_P(CropValue, ReadsTheBrowsersNumberText) {
  // Compared with exact float equality, so the parse must land on the same float as the literal's
  // conversion.
  EXPECT_EQ(imaging::parseCropValue(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Values beyond float's range ("1e39", "1e400") are refused, while "1e-50" underflows to 0. A
// literal "-1" yields the same value as a refusal. Surrounding spaces, hex, a comma, NaN and
// infinities are all refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, CropValue,
    testing::Values(ValueCase{"16.67", 16.67f},
                    ValueCase{"16.666666666666657", static_cast<float>(50 - 100.0 / 3)},
                    ValueCase{"168.82386043894205", static_cast<float>(300 / 1.777)},
                    ValueCase{"480", 480.0f},
                    ValueCase{"0.8", 0.8f},
                    ValueCase{"-55.55555555555554", static_cast<float>(-55.55555555555554)},
                    ValueCase{"1e+21", 1e21f},
                    ValueCase{"1e-50", 0.0f},
                    ValueCase{"-1", -1.0f},
                    ValueCase{"", -1.0f},
                    ValueCase{"abc", -1.0f},
                    ValueCase{"12abc", -1.0f},
                    ValueCase{"16,67", -1.0f},
                    ValueCase{"nan", -1.0f},
                    ValueCase{"NaN", -1.0f},
                    ValueCase{"inf", -1.0f},
                    ValueCase{"-Infinity", -1.0f},
                    ValueCase{"1e400", -1.0f},
                    ValueCase{"1e39", -1.0f},
                    ValueCase{" 5", -1.0f},
                    ValueCase{"5 ", -1.0f},
                    ValueCase{"0x10", -1.0f}));

struct RectCase {
  float x, y, w, h, a;
  Rect expected;
};

class SourceRect : public testing::TestWithParam<RectCase> {};

// Left and top are x*a and y*a rounded; width and height are rounded separately and added. For
// {0.25, 0.75, 10.25, 10.75, 2}: left round(0.5)=0, top round(1.5)=2, right 0+round(20.5)=20,
// bottom 2+round(21.5)=24.
TEST_P(SourceRect, ScalesAndRoundsHalvesToEven) {
  const RectCase& c = GetParam();
  EXPECT_EQ(imaging::sourceRect(c.x, c.y, c.w, c.h, c.a), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, SourceRect,
    testing::Values(
        // 1600 x 1200 in the fit-height layout
        RectCase{static_cast<float>(50 - 100.0 / 3), 65, 480, 270, 3, {50, 195, 1490, 1005}},
        // 600 x 800, the start rectangle spanning the image's width
        RectCase{0, 65, 300, static_cast<float>(300 / 1.777), 2, {0, 130, 600, 468}},
        // 480 x 270 in the fit-width layout
        RectCase{50, 33.75f, 480, 270, 0.8f, {40, 27, 424, 243}},
        RectCase{0, 65.25f, 10, 10, 2, {0, 130, 20, 150}},
        RectCase{0.25f, 0.75f, 10.25f, 10.75f, 2, {0, 2, 20, 24}},
        RectCase{-10, -20, 30, 40, 1.5f, {-15, -30, 30, 30}}));

// Every product here exceeds float's range, yet the test expects a large positive left and edges
// that stay ordered.
TEST(SourceRect, HugeValuesStayOrdered) {
  const Rect r = imaging::sourceRect(3e38f, 3e38f, 3e38f, 3e38f, 3e38f);
  EXPECT_GT(r.left, 1'000'000'000'000LL);
  EXPECT_GE(r.right, r.left);
  EXPECT_GE(r.bottom, r.top);
}

// A German regional setting, where the C library's decimal separator is ",". Generated into a
// private folder when the system has not installed it.
class GermanNumbers {
public:
  // Uses the installed locale when setlocale accepts it. Otherwise it builds one with localedef in
  // a temporary folder named after the process id and points LOCPATH at that folder. If localedef
  // fails and no locale was written, it returns and inForce() reports false.
  GermanNumbers() {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return;
    folder_ = std::filesystem::temp_directory_path() / ("quorvel-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (folder_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder_ / "de_DE.UTF-8")) return;
    ::setenv("LOCPATH", folder_.c_str(), 1);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
  }
  // Always returns to the "C" locale, and removes LOCPATH and the folder only when one was made.
  ~GermanNumbers() {
    std::setlocale(LC_ALL, "C");
    if (!folder_.empty()) {
      ::unsetenv("LOCPATH");
      std::filesystem::remove_all(folder_);
    }
  }
  bool inForce() const { return std::localeconv()->decimal_point == std::string(","); }

private:
  std::filesystem::path folder_;
};

TEST(CropValueLocale, CommaDecimalSeparatorOfTheCLibraryIsIgnored) {
  GermanNumbers german;
  if (!german.inForce()) GTEST_SKIP() << "no de_DE.UTF-8 locale and localedef could not make one";
  // strtod stopping at the "." shows the comma locale is active, so parseCropValue's 16.67 proves
  // it ignores the C library locale.
  ASSERT_EQ(std::strtod("16.67", nullptr), 16.0) << "the C library should stop at the \".\" here";
  EXPECT_EQ(imaging::parseCropValue("16.67"), 16.67f);
  EXPECT_EQ(imaging::parseCropValue("16,67"), -1.0f);
}

struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(CropValueLocale, CommaDecimalSeparatorOfTheGlobalCppLocaleIsIgnored) {
  // std::locale takes ownership of the facet allocated with new. The global locale is restored
  // before the assertions, so a failing assertion cannot leave it in place.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  double streamed = 0;
  std::istringstream("16.67") >> streamed;
  const float parsed = imaging::parseCropValue("16.67");
  std::locale::global(previous);
  ASSERT_EQ(streamed, 16.0) << "streams should stop at the \".\" under this locale";
  EXPECT_EQ(parsed, 16.67f);
}

// The variable is read on every call: the default is 250,000,000 when it is unset, and it is unset
// again at the end so later tests see that default.
TEST(MaxImagePixels, ComesFromTheEnvironment) {
  ::unsetenv("QUORVEL_MAX_IMAGE_PIXELS");
  EXPECT_EQ(imaging::maxImagePixels(), 250'000'000u);
  ::setenv("QUORVEL_MAX_IMAGE_PIXELS", "1000", 1);
  EXPECT_EQ(imaging::maxImagePixels(), 1000u);
  ::setenv("QUORVEL_MAX_IMAGE_PIXELS", "lots", 1);
  EXPECT_THROW(imaging::maxImagePixels(), settings::Invalid);
  ::unsetenv("QUORVEL_MAX_IMAGE_PIXELS");
}

}  // namespace
