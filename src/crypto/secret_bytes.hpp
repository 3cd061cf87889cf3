// A fixed-capacity byte buffer for key material: it never reallocates, so no stray copy is left
// behind, and it wipes its whole capacity when it goes away.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace zeve::crypto {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t capacity)
      : data_(capacity == 0 ? nullptr : new unsigned char[capacity]()), capacity_(capacity) {}
  ~SecretBytes() { wipe(); }

  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept
      : data_(std::move(other.data_)), capacity_(other.capacity_), size_(other.size_) {
    other.capacity_ = other.size_ = 0;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      data_ = std::move(other.data_);
      capacity_ = other.capacity_;
      size_ = other.size_;
      other.capacity_ = other.size_ = 0;
    }
    return *this;
  }

  unsigned char* data() { return data_.get(); }
  const unsigned char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // Sets the used length; never beyond the capacity fixed at construction.
  void setSize(size_t n) { size_ = n <= capacity_ ? n : capacity_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

 private:
  void wipe() {
    if (data_) OPENSSL_cleanse(data_.get(), capacity_);
  }

  std::unique_ptr<unsigned char[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

}  // namespace zeve::crypto
