// The picture-to-PDF conversion: the layout rules, and the produced files read back with
// poppler's tools (pdfinfo, pdfimages, pdftoppm).
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/providers/Providers.Gerador.PDF.h"

namespace qxb {

void PrintTo(const TGeradorPDF::TLayout& l, std::ostream* out) {
  *out << l.Width << "x" << l.Height << " drawn " << l.DrawWidth << "x" << l.DrawHeight << " at "
       << l.Left << "," << l.Top;
}

namespace {

namespace fs = std::filesystem;

TEST(GeradorPdfLayout, BringsPicturesToAtMost700PixelsWide) {
  const struct {
    int width, height;
    TGeradorPDF::TLayout expected;
  } cases[] = {
      {640, 480, {640, 480, 0, 0, 640, 480}},
      {700, 2000, {700, 2000, 0, 0, 700, 2000}},
      {1000, 1400, {700, 980, 0, 0, 700, 980}},
      {1000, 1000, {700, 700, 0, 0, 700, 700}},
      // The height goes by a whole percentage (53 %) while the drawing keeps the proportions:
      // 538 rows on a canvas of 530, cut by 4 at the top and the bottom.
      {1300, 1000, {700, 530, 0, -4, 700, 538}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TGeradorPDF::Layout(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

// A scratch folder for the tools' files, removed with the fixture.
class GeradorPdf : public ::testing::Test {
 protected:
  GeradorPdf() {
    folder_ = fs::temp_directory_path() /
              ("qxb-pdf-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  ~GeradorPdf() override { fs::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // The standard output of `command`, with the folder as working directory.
  std::string Run(const std::string& command) {
    const std::string line = "cd '" + folder_.string() + "' && " + command + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
      EXPECT_EQ(::pclose(pipe), 0) << command << ":\n" << output;
    }
    return output;
  }

  fs::path folder_;
};

// The value of `name` in the output of pdfinfo ("Pages:    1").
std::string InfoField(const std::string& info, const std::string& name) {
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + ":", 0) != 0) continue;
    const size_t value = line.find_first_not_of(' ', name.size() + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  return "(no " + name + ")";
}

// The data rows of `pdfimages -list`: "page num type width height color comp bpc enc ...".
std::vector<std::vector<std::string>> ImageRows(const std::string& listing) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(listing);
  std::string line;
  for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {
  }
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

TEST_F(GeradorPdf, WritesOneA4PageWithOneJpegOfThePreparedSize) {
  for (auto [width, height] : {std::pair{640, 480}, {1000, 1400}, {1300, 1000}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::string picture =
        image::EncodeJpeg(image::Picture::Filled(width, height, 20, 90, 200));
    const std::string pdf = TGeradorPDF().GerarByImage(picture);
    ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
    Write("out.pdf", pdf);

    const std::string info = Run("pdfinfo out.pdf");
    EXPECT_EQ(InfoField(info, "Pages"), "1");
    EXPECT_EQ(InfoField(info, "Page size"), "595.32 x 841.92 pts (A4)");
    EXPECT_EQ(InfoField(info, "Page rot"), "0");

    const auto rows = ImageRows(Run("pdfimages -list out.pdf"));
    ASSERT_EQ(rows.size(), 1u);
    const auto layout = TGeradorPDF::Layout(width, height);
    EXPECT_EQ(rows[0][3], std::to_string(layout.Width));
    EXPECT_EQ(rows[0][4], std::to_string(layout.Height));
    EXPECT_EQ(rows[0][5], "rgb");
    EXPECT_EQ(rows[0][8], "jpeg");

    // The embedded picture has no white edge: the drawing covers the whole canvas.
    Run("pdfimages -j out.pdf embedded");
    std::ifstream file(folder_ / "embedded-000.jpg", std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const image::Picture embedded = image::DecodeJpeg(jpeg);
    for (auto [x, y] : {std::pair{0, 0}, {embedded.width - 1, embedded.height - 1}}) {
      EXPECT_LT(embedded.Pixel(x, y)[0], 80) << x << "," << y;
      EXPECT_GT(embedded.Pixel(x, y)[2], 160) << x << "," << y;
    }
  }
}

// Page rendered at 96 per inch: 794 by 1123 pixels with the 640 by 480 picture centred in it,
// so from (77, 321) to (716, 800).
TEST_F(GeradorPdf, CentresThePictureOnThePage) {
  Write("out.pdf",
        TGeradorPDF().GerarByImage(image::EncodeJpeg(image::Picture::Filled(640, 480, 0, 0, 0))));
  Run("pdftoppm -r 96 -singlefile out.pdf page");
  std::ifstream file(folder_ / "page.ppm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, depth = 0;
  file >> magic >> width >> height >> depth;
  file.get();
  ASSERT_EQ(magic, "P6");
  ASSERT_EQ(width, 794);
  ASSERT_EQ(height, 1123);
  std::string pixels((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(pixels.size(), size_t(width) * height * 3);
  auto dark = [&](int x, int y) {
    return static_cast<unsigned char>(pixels[(size_t(y) * width + x) * 3]) < 128;
  };
  const int middle_y = height / 2, middle_x = width / 2;
  EXPECT_FALSE(dark(75, middle_y));
  EXPECT_TRUE(dark(79, middle_y));
  EXPECT_TRUE(dark(714, middle_y));
  EXPECT_FALSE(dark(718, middle_y));
  EXPECT_FALSE(dark(middle_x, 319));
  EXPECT_TRUE(dark(middle_x, 323));
  EXPECT_TRUE(dark(middle_x, 798));
  EXPECT_FALSE(dark(middle_x, 802));
}

TEST(GeradorPdfErrors, AFileThatIsNotAJpegRaisesTheDecodersMessage) {
  try {
    TGeradorPDF().GerarByImage("%PDF-1.4\n1 0 obj\n");
    FAIL() << "converted";
  } catch (const image::ImageError& e) {
    EXPECT_STREQ(e.what(), "Not a JPEG file: starts with 0x25 0x50");
  }
}

// Conversions share one gate with a place per processor: with every place taken, the next one
// waits for a place instead of decoding alongside them.
TEST(GeradorPdfGate, AConversionWaitsWhileEveryPlaceIsTaken) {
  rtl::FairGate& gate = TGeradorPDF::Conversions();
  EXPECT_EQ(gate.places(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<rtl::FairGate::Pass> taken;
  for (std::size_t i = 0; i < gate.places(); ++i) taken.push_back(gate.Enter());
  const std::string jpeg = image::EncodeJpeg(image::Picture::Filled(800, 600, 0, 0, 0));
  std::atomic<bool> done{false};
  std::string pdf;
  std::thread conversion([&] {
    pdf = TGeradorPDF().GerarByImage(jpeg);
    done = true;
  });
  for (int i = 0; i < 5000 && gate.waiting() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(gate.waiting(), 1u);
  EXPECT_FALSE(done.load());
  taken.clear();
  conversion.join();
  EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
}

}  // namespace
}  // namespace qxb
