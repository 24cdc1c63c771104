// What the forwarder sends, as streams that each have their own cursor: the
// stored events by seq, the seal's checkpoints by number, the coverage
// ledger's closed entries by row id. Each item is
// already built into the record the destination receives. Read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forward_record.h"

namespace ombrel::forward {

struct OutgoingRecord {
    std::int64_t key = 0;  // seq, or checkpoint number
    std::string record;
};

class RecordStream {
public:
    virtual ~RecordStream() = default;
    // What the cursor of this stream is kept under, beside the destination.
    virtual std::string name() const = 0;
    // At most `limit` items whose key is greater than `after`, in key order.
    virtual std::vector<OutgoingRecord> read_after(std::int64_t after, int limit) = 0;
    // The greatest key there is (0 when none).
    virtual std::int64_t newest() = 0;
};

// A stream read from the evidence store, built for one host and format.
class StoreStream : public RecordStream {
public:
    StoreStream(std::string db_path, RecordHost host, RecordFormat format)
        : db_path_(std::move(db_path)), host_(std::move(host)), format_(format) {}

protected:
    std::string db_path_;
    RecordHost host_;
    RecordFormat format_;
};

class EventStream final : public StoreStream {
public:
    using StoreStream::StoreStream;
    std::string name() const override { return "events"; }
    std::vector<OutgoingRecord> read_after(std::int64_t after, int limit) override;
    std::int64_t newest() override;
};

class CheckpointStream final : public StoreStream {
public:
    using StoreStream::StoreStream;
    std::string name() const override { return "checkpoints"; }
    std::vector<OutgoingRecord> read_after(std::int64_t after, int limit) override;
    std::int64_t newest() override;
};

// The coverage ledger by row id. An entry goes once it is closed; the
// entries after one still open wait for it, so the cursor never passes an
// entry that may still change.
class LedgerStream final : public StoreStream {
public:
    using StoreStream::StoreStream;
    std::string name() const override { return "ledger"; }
    std::vector<OutgoingRecord> read_after(std::int64_t after, int limit) override;
    std::int64_t newest() override;
};

}  // namespace ombrel::forward
