#include "faulty_fs.hpp"

#include <cerrno>
#include <cstring>

namespace zeve::db::testing {
namespace {

using rocksdb::IODebugContext;
using rocksdb::IOOptions;
using rocksdb::IOStatus;
using rocksdb::Slice;

class FaultyFile final : public rocksdb::FSWritableFileOwnerWrapper {
 public:
  FaultyFile(const FaultyFileSystem& fs, std::string name,
             std::unique_ptr<rocksdb::FSWritableFile>&& file)
      : FSWritableFileOwnerWrapper(std::move(file)), fs_(fs), name_(std::move(name)) {}

  IOStatus Append(const Slice& data, const IOOptions& o, IODebugContext* d) override {
    if (auto s = fs_.Check(name_); !s.ok()) return s;
    return FSWritableFileOwnerWrapper::Append(data, o, d);
  }
  IOStatus Append(const Slice& data, const IOOptions& o, const rocksdb::DataVerificationInfo& v,
                  IODebugContext* d) override {
    if (auto s = fs_.Check(name_); !s.ok()) return s;
    return FSWritableFileOwnerWrapper::Append(data, o, v, d);
  }
  IOStatus PositionedAppend(const Slice& data, uint64_t offset, const IOOptions& o,
                            IODebugContext* d) override {
    if (auto s = fs_.Check(name_); !s.ok()) return s;
    return FSWritableFileOwnerWrapper::PositionedAppend(data, offset, o, d);
  }
  IOStatus PositionedAppend(const Slice& data, uint64_t offset, const IOOptions& o,
                            const rocksdb::DataVerificationInfo& v, IODebugContext* d) override {
    if (auto s = fs_.Check(name_); !s.ok()) return s;
    return FSWritableFileOwnerWrapper::PositionedAppend(data, offset, o, v, d);
  }
  IOStatus Flush(const IOOptions& o, IODebugContext* d) override {
    if (auto s = fs_.Check(name_); !s.ok()) return s;
    return FSWritableFileOwnerWrapper::Flush(o, d);
  }
  IOStatus Sync(const IOOptions& o, IODebugContext* d) override {
    if (auto s = fs_.Check(name_); !s.ok()) return s;
    return FSWritableFileOwnerWrapper::Sync(o, d);
  }
  IOStatus Fsync(const IOOptions& o, IODebugContext* d) override {
    if (auto s = fs_.Check(name_); !s.ok()) return s;
    return FSWritableFileOwnerWrapper::Fsync(o, d);
  }

 private:
  const FaultyFileSystem& fs_;
  const std::string name_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem() : FileSystemWrapper(rocksdb::FileSystem::Default()) {}

IOStatus FaultyFileSystem::Check(const std::string& file) const {
  const int error = error_.load();
  if (error == 0) return IOStatus::OK();
  // The forms RocksDB's own POSIX file system gives these errors.
  if (error == ENOSPC)
    return IOStatus::NoSpace("While appending to file: " + file, std::strerror(error));
  return IOStatus::IOError("While open a file for appending: " + file, std::strerror(error));
}

IOStatus FaultyFileSystem::wrap(const std::string& f, IOStatus opened,
                                std::unique_ptr<rocksdb::FSWritableFile>* r) {
  if (opened.ok()) *r = std::make_unique<FaultyFile>(*this, f, std::move(*r));
  return opened;
}

IOStatus FaultyFileSystem::NewWritableFile(const std::string& f, const rocksdb::FileOptions& o,
                                           std::unique_ptr<rocksdb::FSWritableFile>* r,
                                           IODebugContext* d) {
  if (auto s = Check(f); !s.ok()) return s;
  return wrap(f, FileSystemWrapper::NewWritableFile(f, o, r, d), r);
}

IOStatus FaultyFileSystem::ReopenWritableFile(const std::string& f, const rocksdb::FileOptions& o,
                                              std::unique_ptr<rocksdb::FSWritableFile>* r,
                                              IODebugContext* d) {
  if (auto s = Check(f); !s.ok()) return s;
  return wrap(f, FileSystemWrapper::ReopenWritableFile(f, o, r, d), r);
}

IOStatus FaultyFileSystem::ReuseWritableFile(const std::string& f, const std::string& old,
                                             const rocksdb::FileOptions& o,
                                             std::unique_ptr<rocksdb::FSWritableFile>* r,
                                             IODebugContext* d) {
  if (auto s = Check(f); !s.ok()) return s;
  return wrap(f, FileSystemWrapper::ReuseWritableFile(f, old, o, r, d), r);
}

FaultyEnv::FaultyEnv()
    : fs(std::make_shared<FaultyFileSystem>()), env(rocksdb::NewCompositeEnv(fs)) {}

}  // namespace zeve::db::testing
