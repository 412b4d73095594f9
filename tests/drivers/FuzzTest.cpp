// Seeded random messages fed to HandleMessage of all seven models (the 05
// family with an in-memory file system), with the write builders run over
// every id after each batch. Meant for the AddressSanitizer build, where a
// read or write past any buffer fails the run. KVD_FUZZ_ROUNDS scales it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "DriverTestSupport.h"
#include "drivers/FileService.h"

namespace {

// Feeds generated messages to whole drivers and to the file service alone, and checks after them
// that counts, message sizes and open streams still agree. MessageSource draws everything from one
// seeded generator, so the seed shown by a failed check repeats the same run. Rounds sets the
// number of seeds: four when the variable is unset, not a number, or not above zero. Within a run
// the order of draws matters, since one more or one fewer changes all that follow.
int Rounds() {
    const char* s = std::getenv("KVD_FUZZ_ROUNDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 4;
}

class MessageSource {
public:
    explicit MessageSource(uint32_t seed) : rng(seed) {}

    Bytes Next() {
        // Shapes 0 and 1 give 0 to 3 bytes, 2 to 7 give up to 89, and 8 and 9 up to 299. About a
        // fifth of the messages are thus too short to hold much beyond an id.
        const int shape = Pick(10);
        Bytes m(size_t(Pick(shape < 2 ? 4 : shape < 8 ? 90 : 300)));
        for (uint8_t& b : m) b = uint8_t(Pick(256));
        // The lines below write m[0], so an empty message has to leave here.
        if (m.empty()) return m;
        // Most messages carry an id the models know, and many a small
        // element number or file-service kind, so that deep paths are reached.
        static const uint8_t ids[] = {0, 3, 14, 24, 25, 28, 58, 59, 61, 63, 64, 65, 71, 76,
                                      77, 79, 80, 127, 131, 134, 144, 151, 156, 157, 159,
                                      164, 170, 172, 173, 181, 182, 187, 193, 197, 200};
        // sizeof equals the number of ids only because the entries are single bytes; with a wider
        // type the index would run past the table.
        if (Pick(4) != 0) m[0] = ids[Pick(sizeof ids)];
        if (m.size() > 1 && Pick(2)) m[1] = uint8_t(Pick(m[0] == 79 ? 4 : 8));
        if (m.size() > 2 && Pick(3) == 0) m[2] = uint8_t(Pick(8));
        // In a file-service message byte 2 is the name length of an open and byte 6 the data
        // length of a write. A value below the message size gives them a chance to fit, which
        // random bytes seldom do.
        if (m[0] == 79 && m.size() > 6 && Pick(2)) m[2] = m[6] = uint8_t(Pick(int(m.size())));
        return m;
    }

    // Returns 0 to n - 1. The argument must be above 0, or the remainder divides by zero.
    int Pick(int n) { return int(rng() % uint32_t(n)); }

private:
    std::mt19937 rng;
};

// The ASSERTs leave only this helper, not the test that called it, so the caller has to look at
// HasFatalFailure afterwards.
void CheckBuilders(CatalogueDriver& d) {
    Bytes out;
    for (int id = 0; id < 256; ++id) {
        if (d.BuildWriteParameter(id, out)) {
            ASSERT_GE(out.size(), 2u);
            ASSERT_LE(out.size(), 255u);
            ASSERT_EQ(out[1], id);
        }
        // Runs from -1 to 33 to cross both ends of the element range 0 to 31.
        for (int e = -1; e <= 33; ++e) {
            if (d.BuildWriteElement(id, e, out)) {
                ASSERT_LT(e, d.ElementCount(id));
                ASSERT_LE(out.size(), 255u);
            }
        }
    }
    // Counts the marks one by one and compares with the kept counter, capped at 255. This finds a
    // counter that drifts after duplicates, resets or saturation.
    int marked = 0;
    for (int id = 0; id < 255; ++id)
        for (int e = 0; e < 32; ++e) marked += d.IsPending(id, e);
    ASSERT_EQ(d.PendingCount(), marked > 255 ? 255 : marked);
    // The results do not matter here. The calls make the sanitizer watch the reads, for instance
    // of a name that random bytes left without a terminating zero.
    d.GetDeviceName();
    d.GetLevel();
}

TEST(Fuzz, RandomMessagesNeverBreakAnyModel) {
    const int rounds = Rounds();
    for (Model m : kAllModels) {
        // Each seed gives 20 batches of 250 messages. With the default four seeds and seven models
        // that makes 140,000.
        for (uint32_t seed = 1; seed <= uint32_t(rounds); ++seed) {
            SCOPED_TRACE(std::string(ModelName(m)) + " seed " + std::to_string(seed));
            // The file system and the recorder are declared before the driver that refers to them,
            // so they outlive it even when the test returns early.
            MemoryFileSystem fs;
            TextRecorder texts;
            auto d = MakeDriver(m);
            // Odd seeds record the texts and even seeds pass null, so both paths run.
            d->SetIdentityTexts(seed % 2 ? &texts : nullptr);
            if (auto* f = dynamic_cast<kvd05_94*>(d.get())) f->SetFileSystem(fs);
            // The model is part of the seed, so that models do not all get the same messages.
            MessageSource source(seed * 7919u + uint32_t(m));
            for (int batch = 0; batch < 20; ++batch) {
                for (int i = 0; i < 250; ++i) {
                    const Bytes msg = source.Next();
                    // Give the driver its own exact-size copy so that the
                    // sanitizer sees any read past the end.
                    uint8_t* copy = new uint8_t[msg.size() + (msg.empty() ? 1 : 0)];
                    std::copy(msg.begin(), msg.end(), copy);
                    // An empty message goes in as a null pointer with length 0. HandleMessage
                    // returns 0 for whatever it is given, known or not.
                    EXPECT_EQ(d->HandleMessage(msg.empty() ? nullptr : copy, int(msg.size())), 0);
                    delete[] copy;
                }
                CheckBuilders(*d);
                if (HasFatalFailure()) return;
                if (source.Pick(4) == 0) d->ResetStore();
                if (source.Pick(4) == 0) d->MarkAllPending();
                // Counts up to 39 go past the 32 elements an id can have. There is no link, so a
                // failed send is expected and the result is ignored.
                d->WritePending(source.Pick(256), source.Pick(40));
            }
            if (auto* f = dynamic_cast<kvd05_94*>(d.get())) {
                EXPECT_LE(f->Files().OpenFiles(), 10);
            }
            d.reset();
            EXPECT_EQ(fs.openStreams, 0);
        }
    }
}

// Well-formed file-service requests on live handles, then cut short,
// stretched or with their lengths changed.
TEST(Fuzz, FileServiceRequests) {
    const int rounds = Rounds();
    for (uint32_t seed = 1; seed <= uint32_t(rounds) * 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        MemoryFileSystem fs;
        uint64_t expectedBytes = 0;
        {
            FileService files(fs, 100);
            MessageSource source(seed);
            const char* modes[] = {"w", "a", "wb", "r", "r+", "ab+", "q"};
            for (int i = 0; i < 2000; ++i) {
                // The counter starts at 100, so 101 to 114 are the handles of the first fourteen
                // successful opens. Numbers not handed out yet or already closed test the
                // unknown-handle path.
                const uint32_t handle = 101 + uint32_t(source.Pick(14));
                Bytes m;
                switch (source.Pick(3)) {
                case 0: {
                    // Names repeat among twelve, so one file can be open under several handles at
                    // once.
                    const std::string name = "f" + std::to_string(source.Pick(12));
                    const std::string mode = modes[source.Pick(7)];
                    m = Bytes{79, 0, uint8_t(name.size())} + Txt(name) +
                        Bytes{uint8_t(mode.size())} + Txt(mode);
                    break;
                }
                case 1:
                    m = Bytes{79, 1, uint8_t(handle >> 24), uint8_t(handle >> 16),
                              uint8_t(handle >> 8), uint8_t(handle)};
                    // The length byte is pushed first and then read back through m.back(), so
                    // exactly that many data bytes follow.
                    m.push_back(uint8_t(source.Pick(60)));
                    m = m + Rep(m.back(), 'd');
                    break;
                default:
                    m = Bytes{79, 3, uint8_t(handle >> 24), uint8_t(handle >> 16),
                              uint8_t(handle >> 8), uint8_t(handle)};
                }
                // Values 3 to 7 leave the request as built, so five in eight stay well formed.
                const int change = source.Pick(8);
                if (change == 0) m.resize(size_t(source.Pick(int(m.size()) + 1)));
                // Bytes 0 and 1 are spared so that the request keeps its kind. The size check also
                // keeps Pick from being called with 0.
                if (change == 1 && m.size() > 2)
                    m[size_t(2 + source.Pick(int(m.size()) - 2))] = uint8_t(source.Pick(256));
                if (change == 2) m = m + Rep(source.Pick(20), 'x');
                uint8_t* copy = new uint8_t[m.size() + 1];
                std::copy(m.begin(), m.end(), copy);
                Bytes answer;
                const bool answered = files.Handle(copy, int(m.size()), answer);
                delete[] copy;
                // After a cut the kind may be gone, and then no answer is required. Otherwise even
                // a damaged request must get its ten bytes.
                if (m.size() >= 2 && (m[1] == 0 || m[1] == 1 || m[1] == 3)) {
                    ASSERT_TRUE(answered);
                    ASSERT_EQ(answer.size(), 10u);
                    ASSERT_EQ(answer[1], m[1]);
                    if (m[1] == 1)
                        expectedBytes += uint32_t(answer[6]) << 24 | uint32_t(answer[7]) << 16 |
                                         uint32_t(answer[8]) << 8 | answer[9];
                }
                ASSERT_LE(files.OpenFiles(), FileService::kSlots);
                // Checked after every request, so a stream that is opened without a slot, or a
                // slot freed without closing its stream, shows up at once.
                ASSERT_EQ(fs.openStreams, files.OpenFiles());
            }
        }
        EXPECT_EQ(fs.openStreams, 0);
        uint64_t stored = 0;
        for (const auto& f : fs.files) stored += f.second.size();
        // 'w' opens truncate: what is stored never exceeds what was answered.
        EXPECT_LE(stored, expectedBytes);
        // Makes sure that some writes got through; with none, the comparison above would hold
        // without testing anything.
        EXPECT_GT(expectedBytes, 0u);
    }
}

}  // namespace
