// A fixed CPU load beside the benchmark: as many spinning processes as asked, each
// started by this process and stopped by its process id.
#pragma once

#include <sys/types.h>

#include <vector>

namespace bench {

class BusyLoad {
public:
    explicit BusyLoad(int processes);
    ~BusyLoad();
    BusyLoad(const BusyLoad &) = delete;
    BusyLoad &operator=(const BusyLoad &) = delete;

    size_t running() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

} // namespace bench
