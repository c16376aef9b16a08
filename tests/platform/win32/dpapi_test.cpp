/*
 * Checks CryptProtectData and CryptUnprotectData as encryption under a per-user key kept in a
 * file. The fixture points TAVRO_DPAPI_DIR into its own temporary folder, so each test starts
 * without a key and the first Protect has to make one. Protect and Unprotect wrap the blob calls
 * as string functions and free their output. The tests then look at the blobs, the last error and
 * the key file, and finally let several processes race for the first use.
 */
#include <dpapi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Copies nothing: the blob points into bytes, which must outlive it and keep its size. The API
// wants a mutable pointer, hence the non-const reference.
DATA_BLOB BlobOf(std::string& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

// The protected form, or "" on failure.
std::string Protect(std::string plain, std::string entropy = "") {
  DATA_BLOB in = BlobOf(plain), extra = BlobOf(entropy), out{0, nullptr};
  // Empty entropy is passed as a null pointer, not as a blob of length zero.
  if (!CryptProtectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return "";
  }
  // The caller owns the output buffer, so it is copied before LocalFree releases it.
  std::string result(reinterpret_cast<char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return result;
}

// On failure *plain keeps its former value and the last error is left for the caller to read. The
// entropy must equal the one given to Protect.
bool Unprotect(std::string blob, std::string* plain, std::string entropy = "") {
  DATA_BLOB in = BlobOf(blob), extra = BlobOf(entropy), out{0, nullptr};
  // A non-null marker: the check below can then tell that the call stored null, as Protect gives
  // no description.
  LPWSTR description = reinterpret_cast<LPWSTR>(1);
  if (!CryptUnprotectData(&in, &description, entropy.empty() ? nullptr : &extra, nullptr, nullptr, 0, &out)) {
    return false;
  }
  EXPECT_EQ(description, nullptr);
  plain->assign(reinterpret_cast<char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return true;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DpapiTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TAVRO_DPAPI_DIR", KeyDir().c_str(), 1); }
  void TearDown() override { unsetenv("TAVRO_DPAPI_DIR"); }
  // Two levels that do not exist yet, so the layer has to create both.
  fs::path KeyDir() const { return m_tmp.path() / "nested" / "protect"; }

  tavro_test::TempDir m_tmp;
};

}  // namespace

TEST_F(DpapiTest, RoundTripNeedsTheSameEntropyAndAnIntactBlob) {
  // The explicit length 9 keeps the NUL inside the text (4 + 1 + 4); a plain C string would end at
  // "pass".
  const std::string secret = std::string("pass\0word", 9) + "✓";
  const std::string blob = Protect(secret, "login-userpwd");
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(blob.find("pass"), std::string::npos);
  EXPECT_NE(Protect(secret, "login-userpwd"), blob) << "a fresh nonce for every blob";

  std::string plain;
  ASSERT_TRUE(Unprotect(blob, &plain, "login-userpwd"));
  EXPECT_EQ(plain, secret);
  EXPECT_FALSE(Unprotect(blob, &plain, "login-usertoken"));
  EXPECT_FALSE(Unprotect(blob, &plain));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  for (size_t at : {size_t{0}, size_t{6}, blob.size() / 2, blob.size() - 1}) {
    // A new copy for each position, so that exactly one bit differs from the good blob.
    std::string altered = blob;
    altered[at] ^= 0x01;
    EXPECT_FALSE(Unprotect(altered, &plain, "login-userpwd")) << "byte " << at;
  }
  EXPECT_FALSE(Unprotect(blob.substr(0, 20), &plain, "login-userpwd"));

  // plain still holds the secret from the first success, so "" afterwards shows that an empty text
  // was really returned.
  ASSERT_TRUE(Unprotect(Protect(""), &plain));
  EXPECT_EQ(plain, "");
}

TEST_F(DpapiTest, KeyFileIsTheUsersAloneAndKeptAcrossCalls) {
  const std::string blob = Protect("token");
  ASSERT_FALSE(blob.empty());
  struct stat dir, key;
  ASSERT_EQ(stat(KeyDir().c_str(), &dir), 0);
  ASSERT_EQ(stat((KeyDir() / "user.key").c_str(), &key), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(key.st_size, 32);
  EXPECT_EQ(std::distance(fs::directory_iterator(KeyDir()), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(DpapiTest, AFolderOthersCanEnterIsRefused) {
  setenv("TAVRO_DPAPI_DIR", (m_tmp.path() / "open").c_str(), 1);
  fs::create_directories(m_tmp.path() / "open");
  chmod((m_tmp.path() / "open").c_str(), 0755);
  // The folder is refused, not tightened to 0700, and no key is written into it.
  EXPECT_EQ(Protect("x"), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(fs::exists(m_tmp.path() / "open" / "user.key"));
}

TEST_F(DpapiTest, UnsupportedCallsAreInvalidParameters) {
  std::string plain = "x";
  DATA_BLOB in = BlobOf(plain), out{0, nullptr};
  CRYPTPROTECT_PROMPTSTRUCT prompt{sizeof(CRYPTPROTECT_PROMPTSTRUCT), 0, nullptr, nullptr};
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, &prompt, 0, &out));
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  // The last error of the third call, the one without an output blob.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// args: output file. Protects a text on first use of the key folder.
TAVRO_CHILD_ROLE(dpapi_protect) {
  const std::string blob = Protect("shared secret");
  if (blob.empty()) return 1;
  std::ofstream(args[0], std::ios::binary) << blob;
  return 0;
}

TEST_F(DpapiTest, ProcessesStartingTogetherAgreeOnOneKey) {
  // All six are started before the first wait, and the parent protects nothing beforehand;
  // otherwise the key would exist and there would be no race.
  std::vector<pid_t> children;
  for (int i = 0; i < 6; ++i) {
    children.push_back(tavro_test::StartChild("dpapi_protect", {(m_tmp.path() / std::to_string(i)).string()}));
  }
  for (pid_t pid : children) EXPECT_EQ(tavro_test::WaitChild(pid), 0);
  for (int i = 0; i < 6; ++i) {
    std::string plain;
    // The parent reads the one key file that remains. A child that had encrypted under a key of
    // its own would leave a blob that fails here.
    EXPECT_TRUE(Unprotect(ReadAll(m_tmp.path() / std::to_string(i)), &plain)) << i;
    EXPECT_EQ(plain, "shared secret");
  }
}
