// A RocksDB file system over the real one that fails writes on demand the way a full disk
// (ENOSPC) or an exhausted descriptor table (EMFILE) does, and heals when told: creating a file,
// appending, flushing and syncing all fail while a fault is set.
#pragma once

#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include <atomic>
#include <memory>

namespace zeve::db::testing {

class FaultyFileSystem final : public rocksdb::FileSystemWrapper {
 public:
  FaultyFileSystem();

  // ENOSPC or EMFILE from now on; 0 heals.
  void Fail(int error) { error_.store(error); }
  // The error a write would meet now (ok when healthy).
  rocksdb::IOStatus Check(const std::string& file) const;

  static const char* kClassName() { return "zeve.FaultyFileSystem"; }
  const char* Name() const override { return kClassName(); }

  rocksdb::IOStatus NewWritableFile(const std::string& f, const rocksdb::FileOptions& options,
                                    std::unique_ptr<rocksdb::FSWritableFile>* r,
                                    rocksdb::IODebugContext* dbg) override;
  rocksdb::IOStatus ReopenWritableFile(const std::string& f, const rocksdb::FileOptions& options,
                                       std::unique_ptr<rocksdb::FSWritableFile>* r,
                                       rocksdb::IODebugContext* dbg) override;
  rocksdb::IOStatus ReuseWritableFile(const std::string& f, const std::string& old,
                                      const rocksdb::FileOptions& options,
                                      std::unique_ptr<rocksdb::FSWritableFile>* r,
                                      rocksdb::IODebugContext* dbg) override;

 private:
  rocksdb::IOStatus wrap(const std::string& f, rocksdb::IOStatus opened,
                         std::unique_ptr<rocksdb::FSWritableFile>* r);

  std::atomic<int> error_{0};
};

// The file system with an Env around it, as RocksDB's options take it.
struct FaultyEnv {
  FaultyEnv();
  std::shared_ptr<FaultyFileSystem> fs;
  std::unique_ptr<rocksdb::Env> env;
};

}  // namespace zeve::db::testing
