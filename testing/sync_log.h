#pragma once
// The server side of "/v1/sync" for tests and benchmarks, scripted onto the
// routes of a `FakeSyncServer`: it keeps the latest change of every entity in
// revision order; a pull gets the changes other devices pushed, in pages of
// at most `page_size` (or the limit the client asks for, when smaller); a
// mutation id seen before is acknowledged again without a second commit.
// Devices are told apart by their access token.
//
// One fault can be planned for the n-th request of a method: the connection
// cut after the push was committed, a 500, a stall after the head, or a body
// cut short.
//
//   FakeSyncServer server;
//   SyncLog log(server, 500);
//   log.add_device(pair.access_token, "dev-a");
//   log.fault("GET", 1, SyncLog::Fault::CutShort);  // the second pull page from now on

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/server/sync_protocol.h"
#include "testing/fake_sync_server.h"

namespace tidelark::testing {

class SyncLog {
public:
    enum class Fault { None, CommitThenCut, Answer500, Stall, CutShort };

    SyncLog(FakeSyncServer& server, std::size_t page_size);

    void add_device(const std::string& access_token, const std::string& device);
    // The `nth` request of `method` from now on (0: the next one) meets `fault`.
    void fault(const std::string& method, int nth, Fault fault);
    // How often each mutation id was committed.
    std::map<std::string, int> commits() const;
    // The latest change of every entity, in revision order.
    std::vector<Change> latest() const;
    std::int64_t rev() const;

private:
    struct Entry {
        std::int64_t rev;
        std::string device;
        std::string entity;
        std::string key;
        Change change;
    };
    struct PlannedFault {
        std::string method;
        int nth = -1;
        Fault fault = Fault::None;
    };

    Fault take_fault(const std::string& method);
    SyncReply push(const LoggedRequest& request);
    SyncReply pull(const LoggedRequest& request);

    mutable std::mutex mutex_;
    std::size_t page_size_;
    std::map<std::string, std::string> devices_;
    std::vector<Entry> entries_;
    std::map<std::string, std::size_t> index_;  // entity + key -> position in entries_ (rebuilt on compaction)
    std::map<std::string, int> commits_;
    std::int64_t rev_ = 0;
    PlannedFault fault_;
};

}  // namespace tidelark::testing
