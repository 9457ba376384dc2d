// Takes away, for the calling thread, the administrator's power to write files it does not
// own, so a test run as root meets the "Permission denied" a user meets. Programs it starts
// get their full rights back.
#pragma once

#include <initializer_list>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class WithoutAdminRights {
public:
    // Only some of them, as a container's root lacks CAP_LINUX_IMMUTABLE.
    explicit WithoutAdminRights(std::initializer_list<int> taken = {CAP_DAC_OVERRIDE,
                                                                    CAP_DAC_READ_SEARCH, CAP_FOWNER,
                                                                    CAP_LINUX_IMMUTABLE}) {
        if (geteuid() != 0 || syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        for (int cap : taken)
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        active_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutAdminRights() {
        if (active_)
            syscall(SYS_capset, &header_, saved_);
    }
    WithoutAdminRights(const WithoutAdminRights&) = delete;
    WithoutAdminRights& operator=(const WithoutAdminRights&) = delete;

    bool active() const { return active_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};
