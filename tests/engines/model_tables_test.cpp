// The embedded tables against the layouts the engines read them by: the
// committed files pass, and a file that does not match its layout makes
// create fail with tez_err_general, a failure line naming the table, no
// handle and nothing left allocated (the sanitizer build checks the last).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/model_tables.h"
#include "test_util.h"
#include "tez.h"

namespace {

// Pairs each embedded model table with a call that builds an engine or detector core from it, and
// runs the pairs first on the committed bytes, then on damaged ones. Damage is done to a private
// copy, which Substitute puts in the table's place for one scope. Create must then fail and log
// both the table's name and the reason, and it must succeed again afterwards. A new table or kind
// of damage needs only a row in table_cases() or corruptions(). The edits follow one header: magic
// at byte 0, format version at 4, layout id at 6, dimensions from 8, payload size at 24, CRC at
// 28.
struct TableCase {
    tez_model_table table;
    const char* name;
    std::function<tez_err(void)> create;  // creates and destroys the engine reading the table
};

// The handle starts as a non-null dummy, so a create that fails without writing it is caught too.
// Destroy runs only after success, because after a failure the pointer is null or no real object.
// The config is null, which create has to accept for the committed tables to pass.
template <class Handle>
tez_err create_and_destroy(tez_err (*create)(const tez_config*, Handle**), void (*destroy)(Handle*))
{
    Handle* h = reinterpret_cast<Handle*>(1);
    const tez_err err = create(nullptr, &h);
    if (err != tez_success && h != nullptr) ADD_FAILURE() << "a failed create leaves a handle";
    if (err == tez_success) destroy(h);
    return err;
}

const std::vector<TableCase>& table_cases()
{
    // Built on first use and shared by both tests. Recognition has three rows because its create
    // depends on three tables; a run replaces just one of them, which ties the failure to the
    // table in the row.
    static const std::vector<TableCase> cases = {
        {tez_model_table::blink_classifier, "blink_classifier",
         [] { return create_and_destroy(tez_blink_detection_create, tez_blink_detection_destroy); }},
        {tez_model_table::smile_classifier, "smile_classifier",
         [] { return create_and_destroy(tez_smile_detection_create, tez_smile_detection_destroy); }},
        {tez_model_table::skin_color_table, "skin_color_table",
         [] { return create_and_destroy(tez_skin_smoothing_create, tez_skin_smoothing_destroy); }},
        {tez_model_table::face_detection_cascades, "face_detection_cascades",
         [] { return create_and_destroy(tez_face_detection_create, tez_face_detection_destroy); }},
        // The exported detector core reads the same tables: it gives no core.
        {tez_model_table::face_detection_cascades, "face_detection_cascades", [] {
             tez_config config;
             if (tez_face_detection_get_default_config(&config) != tez_success) return tez_err_general;
             // A missing core becomes tez_err_general, so this row meets the same expectations as
             // the engines. With a damaged table the destroy call receives null and has to accept
             // it.
             face_detector_core_t* core = face_detector_core_create(&config, 0, 0, 32);
             face_detector_core_destroy(core);
             return core ? tez_success : tez_err_general;
         }},
        {tez_model_table::face_recognition_eye_refiner, "face_recognition_eye_refiner",
         [] { return create_and_destroy(tez_face_recognition_create, tez_face_recognition_destroy); }},
        {tez_model_table::face_recognition_decoys, "face_recognition_decoys",
         [] { return create_and_destroy(tez_face_recognition_create, tez_face_recognition_destroy); }},
        {tez_model_table::face_recognition_svm, "face_recognition_svm",
         [] { return create_and_destroy(tez_face_recognition_create, tez_face_recognition_destroy); }},
        {tez_model_table::facial_features_eye, "facial_features_eye",
         [] { return create_and_destroy(tez_eye_detection_create, tez_eye_detection_destroy); }},
        {tez_model_table::facial_features_mouth, "facial_features_mouth",
         [] { return create_and_destroy(tez_mouth_detection_create, tez_mouth_detection_destroy); }},
    };
    return cases;
}

// Puts `bytes` in the place of a table's embedded file while alive.
class Substitute {
public:
    Substitute(tez_model_table table, const std::vector<uint8_t>& bytes) : table_(table)
    {
        // Null with size 0 is what the destructor passes to bring back the committed file, and
        // data() of an empty vector may be null. Without this byte the "empty" damage could end up
        // testing the good table.
        static const uint8_t nothing = 0;  // an empty file still has an address
        tez_model_substitute(table, {bytes.empty() ? &nothing : bytes.data(), bytes.size()});
    }
    ~Substitute() { tez_model_substitute(table_, {nullptr, 0}); }

private:
    tez_model_table table_;
};

std::vector<uint8_t> embedded_copy(tez_model_table table)
{
    const tez_model_bytes f = tez_model_file(table);
    return std::vector<uint8_t>(f.data, f.data + f.size);
}

// Stores v low byte first: 0x01020304 at 8 puts 04 03 02 01 into bytes 8 to 11. Nothing checks the
// bounds, so at + 4 must not pass the end of b.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

uint32_t get_u32(const std::vector<uint8_t>& b, size_t at)
{
    // The casts come before the shifts so that a byte of 0x80 or more, moved up by 24, stays
    // unsigned instead of reaching the sign bit of an int.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The expected text ties a failure to its cause: without it, a damaged file refused for some
// unrelated reason would still pass.
struct Corruption {
    const char* what;
    const char* says;  // in the failure line
    std::function<void(std::vector<uint8_t>&)> apply;
};

const std::vector<Corruption>& corruptions()
{
    // The new layout id differs from the old one whatever that was: b[6] % 3 + 1 turns 1, 2, 3
    // into 2, 3, 1. The flipped byte lies at half the file size, which is past the 32-byte header
    // once the file has 64 bytes or more.
    static const std::vector<Corruption> cases = {
        {"bad magic", "is not \"TEZM\"", [](std::vector<uint8_t>& b) { b[3] = 'X'; }},
        {"newer format version", "format version 2, expected 1", [](std::vector<uint8_t>& b) { b[4] = 2; }},
        {"another table's layout id", "layout id", [](std::vector<uint8_t>& b) { b[6] = uint8_t(b[6] % 3 + 1); }},
        {"one record more", "dimension 0 is", [](std::vector<uint8_t>& b) { put_u32(b, 8, get_u32(b, 8) + 1); }},
        {"other patch height", "dimension 2 is", [](std::vector<uint8_t>& b) { put_u32(b, 16, get_u32(b, 16) - 1); }},
        {"record bytes zero", "dimension 3 is 0", [](std::vector<uint8_t>& b) { put_u32(b, 20, 0); }},
        {"payload size claims more", "payload of", [](std::vector<uint8_t>& b) { put_u32(b, 24, get_u32(b, 24) + 2); }},
        {"payload cut short", "file holds", [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"a byte after the payload", "file holds", [](std::vector<uint8_t>& b) { b.push_back(0); }},
        {"shorter than the header", "shorter than the 32-byte header", [](std::vector<uint8_t>& b) { b.resize(20); }},
        {"empty", "0 bytes", [](std::vector<uint8_t>& b) { b.clear(); }},
        {"payload byte flipped", "payload CRC-32", [](std::vector<uint8_t>& b) { b[b.size() / 2] ^= 0x40; }},
        {"stored CRC wrong", "payload CRC-32", [](std::vector<uint8_t>& b) { put_u32(b, 28, get_u32(b, 28) ^ 1); }},
    };
    return cases;
}

TEST(ModelTables, CommittedTablesMatchTheirLayouts)
{
    for (const TableCase& t : table_cases()) {
        SCOPED_TRACE(t.name);
        tez_test::LogCapture log;
        EXPECT_EQ(tez_model_check(t.table, tez_log_site("test")), tez_success);
        const std::vector<uint8_t> b = embedded_copy(t.table);
        const tez_model_layout& want = tez_model_expected(t.table);
        EXPECT_STREQ(want.name, t.name);
        // Ends the test on a wrong size, because the header reads below index into b without
        // checks.
        ASSERT_EQ(b.size(), kTezModelHeaderBytes + want.payload_bytes);
        EXPECT_EQ(b[6] | b[7] << 8, want.layout_id);
        for (int i = 0; i < kTezModelDims; ++i) EXPECT_EQ(get_u32(b, 8 + 4 * i), want.dims[i]) << i;
        // The payload is read in place: aligned for any record type.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(tez_model_file(t.table).data) % 64, 0u);
        EXPECT_EQ(t.create(), tez_success);
        // The capture was opened before the layout check, so this covers the check and the create
        // alike.
        EXPECT_TRUE(log.errors().empty());
    }
}

TEST(ModelTables, ATableThatDoesNotMatchItsLayoutFailsCreate)
{
    for (const TableCase& t : table_cases()) {
        for (const Corruption& c : corruptions()) {
            SCOPED_TRACE(std::string(t.name) + ": " + c.what);
            std::vector<uint8_t> bytes = embedded_copy(t.table);
            c.apply(bytes);
            // A new capture for each kind of damage, so that lines logged for an earlier one
            // cannot satisfy the checks below.
            tez_test::LogCapture log;
            {
                // The inner scope ends the substitution before the next round, and bytes is
                // declared outside it so that the buffer outlives its use as the table.
                Substitute s(t.table, bytes);
                EXPECT_EQ(t.create(), tez_err_general);
            }
            EXPECT_TRUE(log.has_error(std::string("model table ") + t.name + ": ")) << "no line names the table";
            EXPECT_TRUE(log.has_error(c.says)) << (log.errors().empty() ? "" : log.errors().front());
        }
        // Put back, the committed file serves again.
        EXPECT_EQ(t.create(), tez_success);
    }
}

}  // namespace
