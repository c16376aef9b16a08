// MD5 of a 64 MB file: our digest against OpenSSL's EVP MD5, both reading the
// file in the same 10240-byte blocks; the in-memory pair isolates the hashing.
#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/commonfun/MD5.h"

namespace {

// 67108864 bytes, not a whole number of blocks: 6553 reads of 10240 bytes leave a last one of
// 6144.
constexpr size_t kFileSize = 64u << 20;
constexpr size_t kBlock = 10240;

// A xorshift generator with a fixed seed, so each run hashes the same bytes. The seed must not be
// zero: shifts and xors would then yield zeros forever.
std::vector<char> MakeContent() {
  std::vector<char> data(kFileSize);
  uint32_t x = 2463534242u;
  for (auto& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

// The test file, made once in a fresh temporary folder and removed at exit.
struct BenchFile {
  std::filesystem::path dir;
  std::filesystem::path path;
  // Initialised before the constructor body runs, which writes it to disk; the memory benchmarks
  // hash this same copy.
  std::vector<char> content = MakeContent();
  BenchFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-md5-bench-XXXXXX").string();
    // mkdtemp replaces the X's in tmpl itself, so tmpl names the new folder afterwards; if it
    // fails, the file goes straight into the temporary directory.
    dir = mkdtemp(tmpl.data()) ? std::filesystem::path(tmpl) : std::filesystem::temp_directory_path();
    path = dir / "data.bin";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a benchmark opens the file.
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  ~BenchFile() {
    std::error_code ec;
    // The file goes first, since remove takes a directory only when it is empty. The error_code
    // overloads keep a failed removal from throwing out of the destructor.
    std::filesystem::remove(path, ec);
    std::filesystem::remove(dir, ec);
  }
};

// Built on the first call. The benchmarks call it ahead of their loops, so making the content and
// file is not timed.
BenchFile& File() {
  static BenchFile file;
  return file;
}

// Finishes the digest, so ctx takes no more data until it is initialised again; freeing it stays
// with the caller.
std::string OpenSslHex(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ERR_clear_error();
  EVP_DigestFinal_ex(ctx, md, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // High half first: 0x3c becomes "3", then "c".
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

void BM_Md5File_Ours(benchmark::State& state) {
  const auto& path = File().path;
  std::string hex;
  for (auto _ : state) {
    // Opened anew each iteration, so every pass starts at byte 0 and the open is timed on both
    // sides.
    std::ifstream in(path, std::ios::binary);
    MD5 md5;
    md5.Update(in);
    hex = md5.HexDigest();
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
  state.counters["goal_ratio"] = 1.3;
}

void BM_Md5File_Anchor(benchmark::State& state) {
  const auto& path = File().path;
  std::string hex;
  std::vector<char> block(kBlock);
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ERR_clear_error();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    while (in) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      // The short last read puts the stream in a failed state yet still delivers its bytes, so
      // gcount decides what is hashed, not the stream's state.
      if (in.gcount() > 0) {
        ERR_clear_error();
        EVP_DigestUpdate(ctx, block.data(), static_cast<size_t>(in.gcount()));
      }
    }
    hex = OpenSslHex(ctx);
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

void BM_Md5Memory_Ours(benchmark::State& state) {
  const auto& data = File().content;
  for (auto _ : state) {
    MD5 md5;
    md5.Update(data.data(), data.size());
    benchmark::DoNotOptimize(md5.HexDigest());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
  state.counters["goal_ratio"] = 1.3;
}

void BM_Md5Memory_Anchor(benchmark::State& state) {
  const auto& data = File().content;
  for (auto _ : state) {
    // Made and freed inside the loop, as the other side constructs an MD5 object each pass.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ERR_clear_error();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    ERR_clear_error();
    EVP_DigestUpdate(ctx, data.data(), data.size());
    benchmark::DoNotOptimize(OpenSslHex(ctx));
    EVP_MD_CTX_free(ctx);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

BENCHMARK(BM_Md5File_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Md5File_Anchor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Md5Memory_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Md5Memory_Anchor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
