// Summaries of each server's log records in blocks of key order, kept exact by every writer in
// the same atomic write as the records: a block's record count (so a deep page skips whole
// blocks) and a bloom filter of its records' marks (so a search skips the blocks that cannot
// hold a match). With the server's total count they are what reads use instead of scanning.
//
// A block holds the records whose key suffix (the key after "log:<part>:") is at or past its
// start and before the next block's start; a server's first block also holds every record
// before its own start. Records join the last block until it holds kLogBlockRecords; the next
// record of a later second than all of its records then starts a new block at that second, or,
// once the block holds twice as many, the next record past all of them at its own suffix.
// Records written into the past join the block that covers them, which may so grow past the
// size.
//
// A block's filter is written with the block's records, with one exception that spares the log
// route an 8 KiB write per commit: the filter of a block that reaches into its server's newest
// second (the last block, and the blocks a second too busy for one block was split into) may lag
// its records. It is then stored with the suffix before which it holds every record of the block
// (the start of that second, or the block's own start if later); a read scans the block's records
// from that suffix on, and the writers hold the filter's unwritten marks in the LogSpace until it
// is written again: at kLogFilterLag records, when a record lands before that suffix, or once
// the server's newest second has moved past the block. A filter stored without the suffix holds
// every record of its block.
#pragma once

#include <rocksdb/write_batch.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/internal/log_marks.hpp"
#include "db/internal/rocks.hpp"
#include "util/error.hpp"

namespace zeve::db {

inline constexpr int64_t kLogBlockRecords = 4096;
// How many records a block's stored filter may lack before it is written again.
inline constexpr int64_t kLogFilterLag = 1024;
// How many blocks besides the last of one server may have lagging filters at once (8 KiB of
// memory each): a second of more than this many blocks' records has the rest written with
// each commit.
inline constexpr size_t kLogLaggingBlocks = 16;

struct LogBlockHead {
  std::string start;  // key suffix where the block begins; "" for a server's first block
  int64_t count = 0;  // records the block holds
  std::string last;   // greatest suffix ever added (removals leave it)
};

std::string EncodeBlockHead(int64_t count, std::string_view last);
std::optional<LogBlockHead> DecodeBlockHead(std::string_view start, std::string_view value);

// A block's filter as stored.
struct StoredLogBloom {
  std::string_view bits;  // kLogBloomBytes of bits; anything else rules nothing out
  // Records whose suffix is at or past it may be missing from bits; nullopt when none is.
  std::optional<std::string_view> completeBefore;
};
StoredLogBloom ParseLogBloom(std::string_view value);
std::string EncodeLogBloom(std::string_view bits, std::optional<std::string_view> completeBefore);

// Key builders from a server's key part (ServerKeyPart), for code that has the part at hand.
std::string LogPrefixOfPart(std::string_view part);
std::string LogCountKeyOfPart(std::string_view part);
std::string LogBlockPrefixOfPart(std::string_view part);
std::string LogBloomPrefixOfPart(std::string_view part);

// Splits a log key into its server part and suffix; false for a key of another form.
bool SplitLogKey(std::string_view key, std::string_view& part, std::string_view& suffix);

// Where summary changes go: a write batch or a transaction.
class SummaryWrites {
 public:
  virtual ~SummaryWrites() = default;
  virtual Status Put(std::string_view key, std::string_view value) = 0;
  virtual Status Delete(std::string_view key) = 0;
  virtual Status AddToCount(std::string_view key, int64_t delta) = 0;
};

class BatchWrites final : public SummaryWrites {
 public:
  explicit BatchWrites(rocksdb::WriteBatch& batch) : batch_(batch) {}
  Status Put(std::string_view key, std::string_view value) override;
  Status Delete(std::string_view key) override;
  Status AddToCount(std::string_view key, int64_t delta) override;

 private:
  rocksdb::WriteBatch& batch_;
};

class TxnWrites final : public SummaryWrites {
 public:
  explicit TxnWrites(Txn& txn) : txn_(txn) {}
  Status Put(std::string_view key, std::string_view value) override;
  Status Delete(std::string_view key) override;
  Status AddToCount(std::string_view key, int64_t delta) override;

 private:
  Txn& txn_;
};

// The lock that every writer of log records holds from deciding which blocks its records join
// until records and summaries are written, so that no two writers decide on the same blocks.
// Under it, the blocks of each server that writers have committed to and will likely write again
// (the last one, and those whose filters lag), as they left them: each head as stored, and each
// filter with the marks the stored one lacks.
class LogSpace {
 public:
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mu_); }

 private:
  friend class LogBlockEditor;
  // What a block's state is between commits; the editor's blocks add what one edit changes.
  struct OpenBlock {
    LogBlockHead head;
    std::optional<std::string> bloom;  // nullopt when not read; with every record's marks
    std::optional<std::string> completeBefore;  // of the stored filter
    std::optional<std::string> end;  // the next block's start, once known; nullopt for the last
    int64_t unwritten = 0;           // records whose marks the stored filter lacks
  };
  struct OpenServer {
    std::string tail;                       // start of the last block
    std::map<std::string, OpenBlock> blocks;  // by start
  };

  std::mutex mu_;
  std::map<std::string, OpenServer, std::less<>> open_;  // by server key part
};

// Prepares the summary changes for records added and removed, reading the summaries as the
// store holds them now: its caller holds the LogSpace lock, so nobody else changes them. It
// takes the last blocks of the servers it touches from the LogSpace; after the write succeeds
// the caller calls Committed(), which hands them back. Dropped without it, the editor leaves the
// next one to read those servers' blocks from the store.
class LogBlockEditor {
 public:
  LogBlockEditor(RocksDB* db, LogSpace& space) : db_(db), space_(space) {}
  LogBlockEditor(const LogBlockEditor&) = delete;
  LogBlockEditor& operator=(const LogBlockEditor&) = delete;

  // A record stored under key: a new one (isNew) or one replacing a stored record, whose marks
  // join the filter all the same.
  Status Added(std::string_view key, std::span<const LogMark> marks, bool isNew = true);
  // A stored record removed.
  Status Removed(std::string_view key);
  // Every record of the server whose suffix is before endSuffix is being removed (the caller
  // writes the range deletion); gives how many. Call before any other change of that server.
  Result<int64_t> RemovedBefore(std::string_view part, std::string_view endSuffix);
  // Adds the changes to out. Call once.
  Status WriteTo(SummaryWrites& out);
  // The changes are in the store.
  void Committed();

 private:
  struct Block : LogSpace::OpenBlock {
    bool mustWrite = false;  // a record landed where the stored filter says it is complete
    bool isNew = false;
    bool headChanged = false;
    bool bloomChanged = false;
    bool gone = false;
  };
  struct Server {
    std::map<std::string, Block, std::less<>> blocks;  // by start: those loaded or made here
    std::optional<std::string> tail;      // start of the last block, if there is one
    bool tailLoaded = false;
    bool allLoaded = false;  // every stored head is in blocks
    int64_t countDelta = 0;
    std::unique_ptr<PrefixIterator> heads;  // over the stored heads, made when needed
  };

  Server& server(std::string_view part);
  PrefixIterator& headsOf(std::string_view part, Server& s);
  // The block that holds suffix, loading or making it; nullptr after a read error (in status).
  Result<Block*> blockFor(std::string_view part, Server& s, std::string_view suffix,
                          bool adding);
  Result<Block*> load(std::string_view part, Server& s, std::string_view start,
                      std::string_view value);
  // The block in s whose range is known to hold suffix, if there is one.
  static Block* covering(Server& s, std::string_view suffix);
  // The block whose range holds suffix, by a seek over the stored heads; nullptr when there is
  // none, or when it was removed in this edit (every head is then loaded).
  Result<Block*> seekBlock(std::string_view part, Server& s, std::string_view suffix);
  Status loadAll(std::string_view part, Server& s);
  Status loadBloom(std::string_view part, Block& b);
  // Adds to b's bits the marks of its stored records at or past from.
  Status addStoredMarks(std::string_view part, Block& b, std::string_view from);
  // Where the stored filter of b may start lacking records if it is not written whole now;
  // nullopt when it must be written whole (the block ends before the server's newest second).
  static std::optional<std::string_view> lagFrom(const Server& s, std::string_view start,
                                                 const Block& b);
  // The last block starting at or before suffix that this edit does not remove, or else the
  // first such block; nullptr when there is none.
  static Block* liveAtOrBefore(Server& s, std::string_view suffix);

  RocksDB* db_;
  LogSpace& space_;
  std::map<std::string, Server, std::less<>> servers_;
};

// Every block head of a server in the reader's snapshot, in key order.
Result<std::vector<LogBlockHead>> ReadBlockHeads(SnapshotReader& reader, std::string_view part);

}  // namespace zeve::db
