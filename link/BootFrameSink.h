// Who takes the frames of a link to a boot loader. The firmware transfer
// (update/BurnerThread) implements it; the link knows nothing else of it.
#pragma once

class BootFrameSink {
public:
    // Called on the boot link's own thread for every frame with the full
    // checksum. Must only classify the answer and wake its owner: the link
    // reads nothing else while it runs. Returns 0.
    virtual int OnBootFrame(const char* payload, int length) = 0;

protected:
    ~BootFrameSink() = default;
};
