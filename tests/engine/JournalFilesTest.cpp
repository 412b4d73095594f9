// The engine's files without a device: what the journal makes of each file it
// finds (a record, a damaged one, a temporary one), the temporary files it
// removes, the names of serials, texts of files as the terminal gets them,
// and the modes of what it writes.
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/datetime.h>
#include <wx/filename.h>

#include "engine/SettingsBackup.h"
#include "engine/UpdateHistory.h"
#include "engine/UpdateJournal.h"
#include "platform/Files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

class JournalFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("kvd-journal-" + std::to_string(std::random_device()()));
        fs::create_directories(folder / "journal");
        data = wxString::FromUTF8(folder.u8string());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void Put(const std::string& name, const std::string& text) {
        std::ofstream(folder / "journal" / name, std::ios::binary) << text;
    }
    // A backup of the serial, as an update takes it.
    wxString Backup(const std::string& serial) {
        SettingsBackup b;
        b.model = "kvd01";
        b.productId = 4;
        b.serial = serial;
        wxString path;
        std::string error;
        EXPECT_TRUE(SaveBackup(b, data, path, error)) << error;
        return path;
    }
    JournalRecord Record(const std::string& serial) {
        JournalRecord r;
        r.serial = serial;
        r.model = "kvd01";
        r.productId = 4;
        r.stage = kJournalWrite;
        r.backup = "b.json";
        return r;
    }

    fs::path folder;
    wxString data;
};

// Every form a record's file may take, and what the journal reads for it.
TEST_F(JournalFilesTest, EachFileIsARecordDamagedOrNone) {
    const std::string whole = JournalToText(Record("00004712"));
    JournalRecord other = Record("00004799");
    nlohmann::json big = nlohmann::json::parse(whole);
    big["productId"] = 4294967300ull;
    struct Case {
        const char* what;
        const char* file;  // "": none
        std::string text;
        JournalRead read;
    };
    const Case cases[] = {
        {"none", "", "", JournalRead::None},
        {"whole", "00004712.json", whole, JournalRead::Record},
        {"empty", "00004712.json", "", JournalRead::Damaged},
        {"truncated", "00004712.json", whole.substr(0, whole.size() - 9), JournalRead::Damaged},
        {"NUL-filled", "00004712.json", std::string(300, '\0'), JournalRead::Damaged},
        {"garbage", "00004712.json", "\x8b\x1f]]", JournalRead::Damaged},
        {"another serial's", "00004712.json", JournalToText(other), JournalRead::Damaged},
        {"product ID out of range", "00004712.json", big.dump(), JournalRead::Damaged},
        {"only a temporary, whole", ".00004712.json.tmp-Ab12Cd", whole, JournalRead::Record},
        {"only a temporary, cut", ".00004712.json.tmp-Ab12Cd", whole.substr(0, 40),
         JournalRead::Damaged},
        // An older version removed the record before it renamed this one in.
        {"only an older version's temporary", "00004712Ab12Cd", whole, JournalRead::Record},
        {"only an older version's temporary, cut", "00004712Ab12Cd", whole.substr(0, 9),
         JournalRead::Damaged},
        {"a file of no record", "00004712.json.bak", whole, JournalRead::None},
    };
    const wxString newest = Backup("00004712");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder / "journal");
        fs::create_directories(folder / "journal");
        if (*c.file != '\0') Put(c.file, c.text);
        JournalRecord r;
        EXPECT_EQ(ReadJournalOf(data, "00004712", r), c.read);
        EXPECT_EQ(ReadJournal(data, "00004712", r), c.read != JournalRead::None);
        const std::vector<JournalRecord> open = OpenJournals(data);
        if (c.read == JournalRead::None) {
            EXPECT_TRUE(open.empty());
            continue;
        }
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0].serial, "00004712");
        EXPECT_TRUE(open[0].open);
        EXPECT_EQ(open[0].damaged, c.read == JournalRead::Damaged);
        if (c.read == JournalRead::Damaged) {
            EXPECT_EQ(wxString::FromUTF8(open[0].backup), newest);
            EXPECT_EQ(open[0].productId, 4);
            EXPECT_EQ(JournaledBackups(data), std::vector<wxString>{newest}) << "never pruned";
        }
    }
}

// A temporary file beside a whole record is removed once it is old; a young
// one may be another program's write under way.
TEST_F(JournalFilesTest, OldTemporaryFilesBesideARecordAreRemoved) {
    std::string error;
    ASSERT_TRUE(WriteJournal(data, Record("00004712"), error)) << error;
    const wxDateTime old = wxDateTime::Now() - wxTimeSpan::Seconds(kStaleTemporarySeconds + 60);
    const char* const stale[] = {".00004712.json.tmp-old123", "00004712old123"};
    const char* const young[] = {".00004712.json.tmp-new123", "00004712new123"};
    for (const char* name : stale) {
        Put(name, "{");
        wxFileName(wxString::FromUTF8((folder / "journal" / name).u8string()))
            .SetTimes(&old, &old, nullptr);
    }
    for (const char* name : young) Put(name, "{");
    const std::vector<JournalRecord> open = OpenJournals(data);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_FALSE(open[0].damaged);
    for (const char* name : stale) EXPECT_FALSE(fs::exists(folder / "journal" / name)) << name;
    for (const char* name : young) EXPECT_TRUE(fs::exists(folder / "journal" / name)) << name;
}

// One name per serial, the names of plain serials as they always were, and
// back from the name to the serial.
TEST(FileSafeTest, EachSerialHasANameOfItsOwn) {
    const std::string serials[] = {"00004712", "1.0.0.0.0.0.A", "a_b", "a/b", "a b",
                                   "a%2Fb", "%", "", "..", "\x1b[2J", "\xc3\xa9"};
    std::set<std::string> names;
    for (const std::string& s : serials) {
        const std::string name = FileSafe(s);
        EXPECT_TRUE(names.insert(name).second) << s << " -> " << name;
        EXPECT_EQ(name.find_first_of("/\\:*?\"<>| \x1b"), std::string::npos) << name;
        std::string back;
        EXPECT_TRUE(SerialOfFileSafe(name, back)) << name;
        EXPECT_EQ(back, s);
    }
    EXPECT_EQ(FileSafe("00004712"), "00004712");
    EXPECT_EQ(FileSafe("1.0.0.0.0.0.A"), "1.0.0.0.0.0.A");
    EXPECT_EQ(FileSafe("a_b"), "a_b");
    std::string ignored;
    for (const char* bad : {"a/b", "%2f", "%2", "%zz", "a%2Fb%"})
        EXPECT_FALSE(SerialOfFileSafe(bad, ignored)) << bad;
}

TEST(PrintableTest, ControlsAndBrokenTextAreEscaped) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"2026-12-16T07:01:02Z", "2026-12-16T07:01:02Z"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"\x1b[2J00004712", "\\x1b[2J00004712"},
        {"a\r\nb\tc\x7f", "a\\x0d\\x0ab\\x09c\\x7f"},
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},      // C1 CSI as UTF-8
        {"\x9b" "31m", "\\x9b31m"},               // a lone byte of no UTF-8
        {"caf\xc3\xa9", "caf\xc3\xa9"},           // UTF-8 stays
        {"\xc3", "\\xc3"},                        // cut short
        {"\xe0\x80\x80", "\\xe0\\x80\\x80"},      // overlong
        {"back\\x1b", "back\\\\x1b"},             // a backslash is escaped too
    };
    for (const auto& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
}

#ifndef _WIN32
unsigned ModeOf(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
}

// What the program writes is the user's alone; a data folder an older version
// made readable by others is tightened when it is used.
TEST_F(JournalFilesTest, FilesAndFoldersArePrivate) {
    fs::remove_all(folder);
    fs::create_directories(folder / "backups");
    fs::permissions(folder, fs::perms(0755));
    fs::permissions(folder / "backups", fs::perms(0755));
    HistoryRecord h;
    h.kind = "update";
    ASSERT_TRUE(AppendHistory(data, h));
    const wxString backup = Backup("00004712");
    std::string error;
    ASSERT_TRUE(WriteJournal(data, Record("00004712"), error)) << error;
    const fs::path saved = folder / "saved.json";
    ASSERT_TRUE(WriteFileAtomically(wxString::FromUTF8(saved.u8string()), "{}", error));
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder / "backups"), 0700u);
    EXPECT_EQ(ModeOf(folder / "journal"), 0700u);
    EXPECT_EQ(ModeOf(folder / "history.jsonl"), 0600u);
    EXPECT_EQ(ModeOf(backup.utf8_string()), 0600u);
    EXPECT_EQ(ModeOf(folder / "journal" / "00004712.json"), 0600u);
    EXPECT_EQ(ModeOf(saved), 0600u);
    // A history an older version made 0644.
    fs::permissions(folder / "history.jsonl", fs::perms(0644));
    ASSERT_TRUE(AppendHistory(data, h));
    EXPECT_EQ(ModeOf(folder / "history.jsonl"), 0600u);
}
#endif

}  // namespace
