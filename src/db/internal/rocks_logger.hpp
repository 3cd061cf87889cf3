// RocksDB's diagnostic log on standard error instead of a LOG file in the data directory:
// warnings and errors only, each line "RocksDB <local date and time> message".
#pragma once

#include <rocksdb/env.h>

#include <memory>

namespace zeve::db {

class StderrRocksLogger : public rocksdb::Logger {
 public:
  StderrRocksLogger() : rocksdb::Logger(rocksdb::InfoLogLevel::WARN_LEVEL) {}

  using rocksdb::Logger::Logv;
  void Logv(const char* format, va_list ap) override;
};

std::shared_ptr<rocksdb::Logger> NewStderrRocksLogger();

}  // namespace zeve::db
