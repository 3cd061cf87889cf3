/*
 * Hashes a file in one pass, feeding each block read to a running digest, so memory use does not
 * grow with the file. The size adds up the bytes hashed rather than asking the file system, so
 * both results describe the same data.
 */
#include "crypto/sha256_file.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "util/files.hpp"

namespace zeve::crypto {

Result<FileDigest> Sha256File(const std::string& path) {
  int fd = files::OpenForReading(path);
  if (fd < 0) return Fail(files::SystemError("open", path, errno));
  files::FdGuard guard(fd);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Fail("failed to compute SHA-256");
  }
  FileDigest out;
  std::vector<unsigned char> block(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      // A signal interrupted the read before it delivered data, so repeating it skips nothing.
      if (errno == EINTR) continue;
      return Fail(files::SystemError("read", path, errno));
    }
    if (n == 0) break;
    // Just the n bytes read are hashed: after a short read the rest of the block does not belong
    // to it.
    if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(n)) != 1) {
      return Fail("failed to compute SHA-256");
    }
    out.size += static_cast<std::uint64_t>(n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return Fail("failed to compute SHA-256");
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    out.sha256.push_back(kHex[digest[i] >> 4]);
    out.sha256.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace zeve::crypto
