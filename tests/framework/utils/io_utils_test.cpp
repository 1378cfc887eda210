/*
 * Exercises the file helpers against a scratch folder named per process: settings-path and
 * application-folder lookups, TMPDIR handling, the web extension directory read from a settings
 * file, Base64 file encoding, zipping and unzipping through libzip, and deleting a folder's files.
 * IOUtilsTest makes that folder before each test and removes it after. Write and Read move raw
 * bytes so binary content survives, and RawArchive builds archives whose entry names the helpers
 * under test would refuse to write.
 */
#include "framework/utils/Utils.IOUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/utils/JSON.Helpers.h"

namespace qxb {
namespace {

namespace fs = std::filesystem;

class IOUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps separate test processes in separate folders, and TearDown removes the
    // whole tree, so each test starts empty.
    dir_ = fs::temp_directory_path() / ("qxb_io_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const fs::path& relative, const std::string& bytes) {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    // Binary mode keeps bytes such as \r\n and \0 unchanged; the temporary stream is closed at the
    // end of this statement, before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // An archive written directly with libzip, to hold entry names TIOUtils would never write.
  std::string RawArchive(const std::vector<std::string>& names) {
    const std::string path = (dir_ / "raw.zip").string();
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    for (const auto& name : names) {
      // Every entry holds the single byte "x", which the last unzip check reads back; a freep of 0
      // tells libzip not to free the literal.
      zip_source_t* source = zip_source_buffer(archive, "x", 1, 0);
      zip_file_add(archive, name.c_str(), source, 0);
    }
    // libzip writes the archive to disk only when it is closed.
    zip_close(archive);
    return path;
  }

  fs::path dir_;
};

TEST(SetupPathTest, SettingsFileBesideOrAboveTheModuleFolder) {
  // A module whose whole file name is setup.exe, in any letter case, finds files/ in its own
  // folder; any other module looks one folder up, and a module in /bin or at the root resolves to
  // /files.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/qxb/bin/qxb.so", "/opt/qxb/files/setup.json"},
      {"/opt/qxb/bin/setup.exe", "/opt/qxb/bin/files/setup.json"},
      {"/opt/qxb/bin/Setup.EXE", "/opt/qxb/bin/files/setup.json"},
      {"/opt/qxb/bin/setup.exe.so", "/opt/qxb/files/setup.json"},
      {"/opt/qxb/bin/my setup.exe", "/opt/qxb/files/setup.json"},
      {"/bin/qxb.so", "/files/setup.json"},
      {"/qxb.so", "/files/setup.json"},
  };
  for (const auto& [module, expected] : cases) EXPECT_EQ(setup_path_for_module(module), expected);
}

TEST(ApplicationFileTest, NamesThisBinaryAndItsFolders) {
  // Canonical paths compare the real binary, whatever links lead to it.
  EXPECT_EQ(fs::canonical(TIOUtils::GetApplicationName()), fs::canonical("/proc/self/exe"));
  const std::string folder = TIOUtils::GetApplicationPath();
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(folder + fs::path(TIOUtils::GetApplicationName()).filename().string(),
            TIOUtils::GetApplicationName());
  // The setup directory equals setup_path_for_module for the running binary, and a second call
  // returns the same value.
  EXPECT_EQ(TIOUtils::GetSetupDirectory(), setup_path_for_module(TIOUtils::GetApplicationName()));
  EXPECT_EQ(TIOUtils::GetSetupDirectory(), TIOUtils::GetSetupDirectory());
  // The test binary's version is reported as 0.0.0.0.
  EXPECT_EQ(TIOUtils::GetFileVersion(TIOUtils::GetApplicationName()), "0.0.0.0");
}

TEST_F(IOUtilsTest, TempDirectoryFollowsTmpdir) {
  // TMPDIR is saved and put back at the end so later tests see the environment they started with;
  // an empty value falls back to /tmp/.
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved ? saved : "";
  ::setenv("TMPDIR", dir_.c_str(), 1);
  EXPECT_EQ(TIOUtils::GetTempDirectory(), dir_.string() + "/");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(TIOUtils::GetTempDirectory(), "/tmp/");
  if (saved)
    ::setenv("TMPDIR", previous.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

TEST_F(IOUtilsTest, WebExtensionDirectoryEndsWithSlash) {
  // Only a string value of diretorioWebextension is used, with a slash added when missing; a
  // missing key, null, an object or unparsable text all give "/". In the last case the non-ASCII
  // bytes come back re-encoded, so the file is decoded rather than copied byte for byte.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"urlBase": "x"})", "/"},
      {R"({"diretorioWebextension": "/srv/web"})", "/srv/web/"},
      {R"({"diretorioWebextension": "/srv/web/"})", "/srv/web/"},
      {R"({"diretorioWebextension": null})", "/"},
      {R"({"diretorioWebextension": {"a": 1}})", "/"},
      {"{broken", "/"},
      {"{\"diretorioWebextension\": \"/srv/a\xE7\xF5"
       "es\"}",
       "/srv/a\xC3\xA7\xC3\xB5"
       "es/"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(web_extension_directory_from(Write("files/setup.json", text)), expected) << text;
  }
  const std::string missing = (dir_ / "none" / "setup.json").string();
  // A missing file throws std::runtime_error whose message is the path followed by " not found".
  try {
    web_extension_directory_from(missing);
    FAIL() << "a missing settings file is an error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), missing + " not found");
  }
}

TEST_F(IOUtilsTest, Base64FilesInLinesOf76) {
  std::string bytes;
  // i * 7 wraps in char, so the 200 bytes include zero and high bytes.
  for (int i = 0; i < 200; ++i) bytes += static_cast<char>(i * 7);
  const std::string text = TIOUtils::EncodeFile(Write("in.bin", bytes));
  // 200 bytes make 67 groups of 4 characters, 268 in all; broken every 76, that gives lines of 76,
  // 76, 76 and 40 joined by three CRLFs.
  ASSERT_EQ(text.size(), 268u + 3 * 2);  // 268 characters, three line breaks
  // Each break follows 76 characters plus the 2 of every earlier break: 76, 76 + 78 = 154, 154 +
  // 78 = 232.
  for (size_t at : {76u, 154u, 232u}) EXPECT_EQ(text.substr(at, 2), "\r\n") << at;
  EXPECT_NE(text.substr(text.size() - 2), "\r\n");
  const std::string out = (dir_ / "out.bin").string();
  // DecodeFile returns the path it wrote.
  EXPECT_EQ(TIOUtils::DecodeFile(text, out), out);
  EXPECT_EQ(Read(out), bytes);
  EXPECT_THROW(TIOUtils::EncodeFile((dir_ / "missing").string()), std::runtime_error);
}

TEST_F(IOUtilsTest, ZipRoundTripOfFilesFromTwoFolders) {
  const std::string first = Write("a/one.txt", "first file");
  const std::string second = Write("b/c/two.bin", std::string("\0\1second", 8));
  // The archive path already holds a file, so ZipFiles has to replace it; the test then expects
  // exactly the two new entries.
  const std::string archive = Write("out.zip", "an older file that is replaced");
  TIOUtils::ZipFiles({first, second}, archive);

  zip_t* reader = zip_open(archive.c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(zip_get_num_entries(reader, 0), 2);
  // Entries keep only the file name, in the order given; the folders a/ and b/c/ are not stored.
  EXPECT_STREQ(zip_get_name(reader, 0, 0), "one.txt");
  EXPECT_STREQ(zip_get_name(reader, 1, 0), "two.bin");
  zip_stat_t stat;
  zip_stat_index(reader, 0, 0, &stat);
  EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
  zip_close(reader);

  // The target folders x/y do not exist yet; UnZipFiles creates them.
  TIOUtils::UnZipFiles(archive, (dir_ / "x" / "y").string());
  EXPECT_EQ(Read(dir_ / "x/y/one.txt"), "first file");
  EXPECT_EQ(Read(dir_ / "x/y/two.bin"), std::string("\0\1second", 8));

  // ZipFile writes a one-file archive over the same path, and its entry unpacks under the same
  // name.
  TIOUtils::ZipFile(first, archive);
  TIOUtils::UnZipFiles(archive, (dir_ / "single").string());
  EXPECT_EQ(Read(dir_ / "single/one.txt"), "first file");
}

TEST_F(IOUtilsTest, ZipFailuresLeaveNoArchive) {
  const std::string archive = (dir_ / "bad.zip").string();
  // A missing input throws and leaves no partial archive behind.
  EXPECT_THROW(TIOUtils::ZipFiles({(dir_ / "missing.txt").string()}, archive), std::runtime_error);
  EXPECT_FALSE(fs::exists(archive));
  // A file that is not a zip archive throws std::runtime_error.
  EXPECT_THROW(TIOUtils::UnZipFiles(Write("not.zip", "plain text"), dir_.string()),
               std::runtime_error);
}

TEST_F(IOUtilsTest, UnzipRefusesEntriesThatEscapeTheFolder) {
  const std::string absolute = (dir_ / "target" / "evil.txt").string();
  // Each list holds an entry that lands outside the target: a parent step, an absolute path, a
  // step out through a subfolder, the same with backslashes, and a name that resolves to the
  // target folder itself.
  const std::vector<std::string> escaping[] = {
      {"ok.txt", "../evil.txt"}, {"ok.txt", absolute}, {"a/../../evil.txt"},
      {"a\\..\\..\\evil.txt"},   {"sub/.."},
  };
  for (const auto& names : escaping) {
    const fs::path target = dir_ / "target" / "inner";
    EXPECT_THROW(TIOUtils::UnZipFiles(RawArchive(names), target.string()), std::runtime_error)
        << names.back();
    // Once any entry is refused nothing is extracted, not even ok.txt listed before the bad entry.
    EXPECT_FALSE(fs::exists(target / "ok.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "target" / "evil.txt"));
  }
  // A segment that only begins with two dots is an ordinary name, and a name ending in a slash
  // becomes a folder.
  TIOUtils::UnZipFiles(RawArchive({"a/..b/c.txt", "d/"}), (dir_ / "fine").string());
  EXPECT_EQ(Read(dir_ / "fine/a/..b/c.txt"), "x");
  EXPECT_TRUE(fs::is_directory(dir_ / "fine/d"));
}

TEST_F(IOUtilsTest, DeleteFilesFromFolderKeepsSubfolders) {
  Write("f/one", "1");
  Write("f/.hidden", "2");
  Write("f/sub/kept", "3");
  // Files at the top level, hidden ones included, are removed; the subfolder and its content stay.
  TIOUtils::DeleteFilesFromFolder((dir_ / "f").string());
  EXPECT_FALSE(fs::exists(dir_ / "f/one"));
  EXPECT_FALSE(fs::exists(dir_ / "f/.hidden"));
  EXPECT_TRUE(fs::exists(dir_ / "f/sub/kept"));
  // A missing folder throws std::filesystem::filesystem_error rather than std::runtime_error.
  EXPECT_THROW(TIOUtils::DeleteFilesFromFolder((dir_ / "nope").string()), fs::filesystem_error);
}

TEST_F(IOUtilsTest, ApplicationTempDirectoryIsCreatedBesideTheBinary) {
  // The folder may already exist beside the binary, so it is removed afterwards only when this
  // test created it.
  const bool existed = fs::exists(TIOUtils::GetApplicationPath() + "temp");
  const std::string temp = TIOUtils::GetApplicationTempDirectory(false);
  EXPECT_EQ(temp, TIOUtils::GetApplicationPath() + "temp/");
  EXPECT_TRUE(fs::is_directory(temp));
  if (!existed) fs::remove(temp);
}

}  // namespace
}  // namespace qxb
