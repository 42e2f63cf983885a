// Face feature database: limits, replacement of the oldest face, packing and
// the person count through add, delete, delete_person and change.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "face_recognition/face_feature_database.h"
#include "test_util.h"

namespace {

// Runs the face database through adds, deletes, person changes and clearing, and after most of
// these checks the whole structure again. Db.add builds each feature from its face id, which lets
// check_invariants tell whether the bytes still belong to their entry after entries have moved.
// The rules under test are at most 10 faces for a person and 30 persons, with used entries packed
// at the front and num_persons equal to the distinct ids among them.
constexpr uint32_t kSize = 16;  // small features keep the tests fast

// Owns a database with features of kSize bytes. A test that calls check_invariants must register
// its faces through add, because the check reads the face id back from the feature bytes.
struct Db {
    tez_config config{};
    face_feature_database_t* db;
    explicit Db(int max_db = 300)
    {
        config.version = {1, 0, 1, 0, "test"};
        db = face_feature_database_create(&config, max_db, kSize);
    }
    ~Db() { face_feature_database_destroy(db); }

    // Feature bytes follow from the face id, so distinct ids give distinct features.
    tez_err add(int64_t face_id, int32_t person, uint32_t timestamp = 0)
    {
        // The id fills the first 8 of the 16 bytes and the rest stay zero, so two features are
        // equal exactly when their ids are.
        uint8_t f[kSize] = {};
        std::memcpy(f, &face_id, sizeof face_id);
        const face_feature_metadata_t m{face_id, person, timestamp};
        return face_feature_database_add(db, &m, f, kSize);
    }
    int faces_of(int32_t person) const
    {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise; free entries beyond num_database are
        // not looked at.
        for (int i = 0; i < db->num_database; ++i) n += db->database[i].metadata.person_id == person;
        return n;
    }
    bool has(int64_t face_id) const
    {
        for (int i = 0; i < db->num_database; ++i)
            if (db->database[i].metadata.face_id == face_id) return true;
        return false;
    }
    // Used entries packed at the front, persons counted, features in place.
    void check_invariants() const
    {
        std::set<int32_t> persons;
        for (int i = 0; i < db->max_db; ++i) {
            const face_feature_data_t& e = db->database[i];
            // All features lie in one block, with entry i at i x kSize, so entry 3 starts at byte
            // 48. Moving an entry therefore means copying its bytes and keeping its pointer.
            EXPECT_EQ(e.feature, db->database[0].feature + size_t(i) * kSize);
            if (i < db->num_database) {
                EXPECT_GE(e.metadata.person_id, 1) << i;
                persons.insert(e.metadata.person_id);
                int64_t id;
                std::memcpy(&id, e.feature, sizeof id);
                EXPECT_EQ(id, e.metadata.face_id) << "feature bytes travel with their entry";
            } else {
                // A negative person id marks a free entry, and the entries after the used ones
                // must all have it.
                EXPECT_LT(e.metadata.person_id, 0) << i;
            }
        }
        EXPECT_EQ(int(persons.size()), db->num_persons);
        for (int32_t p : persons) EXPECT_LE(faces_of(p), 10);
    }
};

TEST(FaceDatabase, CreateRejectsBadArguments)
{
    tez_test::LogCapture log;
    tez_config c{};
    EXPECT_EQ(face_feature_database_create(nullptr, 300, kSize), nullptr);
    EXPECT_EQ(face_feature_database_create(&c, 0, kSize), nullptr);
    EXPECT_EQ(face_feature_database_create(&c, 300, 0), nullptr);
    // The text names the call that failed, so renaming that function or its arguments breaks this
    // check.
    EXPECT_TRUE(log.has_error("from self = create_face_feature_database_module(config, max_database_faces, feature_size)"));
    Db d;
    ASSERT_NE(d.db, nullptr);
    EXPECT_EQ(d.db->num_database, 0);
    // The index is checked against the capacity and not the number of faces: 300 is out of range,
    // while 299 returns an entry although the database is empty.
    EXPECT_EQ(face_feature_database_get_face_feature(d.db, 300), nullptr);
    EXPECT_EQ(face_feature_database_get_face_feature(d.db, 299), &d.db->database[299]);
}

TEST(FaceDatabase, RejectedAddsChangeNothing)
{
    Db d;
    ASSERT_EQ(d.add(5, 1), tez_success);
    tez_test::LogCapture log;
    EXPECT_EQ(d.add(6, 0), tez_err_invalid_argument);   // person 0
    EXPECT_EQ(d.add(5, 2), tez_err_invalid_argument);   // face id registered
    // Rebuilds the bytes that add made for face 5, to offer them under the unused id 77 and so
    // reach the check for equal features.
    uint8_t same[kSize] = {};
    const int64_t five = 5;
    std::memcpy(same, &five, sizeof five);
    const face_feature_metadata_t m{77, 2, 0};
    EXPECT_EQ(face_feature_database_add(d.db, &m, same, kSize), tez_err_invalid_argument);  // same bytes
    // The length must match the feature size given at creation exactly.
    EXPECT_EQ(face_feature_database_add(d.db, &m, same, kSize - 1), tez_err_invalid_argument);
    EXPECT_EQ(face_feature_database_add(d.db, nullptr, same, kSize), tez_err_invalid_argument);
    EXPECT_EQ(d.db->num_database, 1);
    EXPECT_EQ(d.db->num_persons, 1);
    d.check_invariants();
}

TEST(FaceDatabase, EleventhFaceReplacesThePersonsOldest)
{
    Db d;
    // A face of another person sits at the front, to show that replacement looks at the faces of
    // person 1 only.
    ASSERT_EQ(d.add(100, 2, 50), tez_success);
    // Time stamps 30, 29, ..., 21: the oldest (21) is added last; an equal
    // oldest later in entry order would not be the one removed.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(d.add(i + 1, 1, 30 - i), tez_success);
    ASSERT_EQ(d.add(50, 1, 21), tez_success);  // ties with face 10, which comes first
    EXPECT_EQ(d.faces_of(1), 10);
    EXPECT_FALSE(d.has(10));
    EXPECT_TRUE(d.has(50));
    EXPECT_TRUE(d.has(100));
    EXPECT_EQ(d.db->num_persons, 2);
    d.check_invariants();
}

TEST(FaceDatabase, ThirtyFirstPersonIsDatabaseFull)
{
    Db d;
    for (int p = 1; p <= 30; ++p) ASSERT_EQ(d.add(p, p), tez_success);
    tez_test::LogCapture log;
    // The person limit is reached long before the capacity of 300 entries.
    EXPECT_EQ(d.add(31, 31), tez_err_database_full);
    EXPECT_EQ(d.db->num_database, 30);
    EXPECT_EQ(d.db->num_persons, 30);
    // This adds a face but no person, so the limit of 30 does not apply.
    EXPECT_EQ(d.add(32, 30), tez_success);  // an existing person still gains faces
    d.check_invariants();
}

TEST(FaceDatabase, DeleteKeepsEntriesPackedAndCountsPersons)
{
    Db d;
    ASSERT_EQ(d.add(1, 1), tez_success);
    ASSERT_EQ(d.add(2, 2), tez_success);
    ASSERT_EQ(d.add(3, 2), tez_success);
    ASSERT_EQ(d.add(4, 3), tez_success);
    // Face 3 still belongs to person 2, so the person count stays at 3.
    ASSERT_EQ(face_feature_database_delete(d.db, 2), tez_success);  // one of two
    EXPECT_EQ(d.db->num_persons, 3);
    d.check_invariants();
    // Face 1 is in the first entry, so the remaining faces must close the gap while their bytes go
    // with them.
    ASSERT_EQ(face_feature_database_delete(d.db, 1), tez_success);  // the last of person 1
    EXPECT_EQ(d.db->num_persons, 2);
    d.check_invariants();
    tez_test::LogCapture log;
    // Face 1 is already gone; -9 reports that nothing matched, and the two remaining faces stay.
    EXPECT_EQ(face_feature_database_delete(d.db, 1), -9);
    EXPECT_TRUE(log.has_error("TEZ_EXCEPTION(tez_err_unknown)"));
    EXPECT_EQ(d.db->num_database, 2);
}

TEST(FaceDatabase, DeletePersonRemovesEveryFace)
{
    Db d;
    EXPECT_EQ(face_feature_database_delete_person(d.db, 1), -9);  // empty
    // Persons 1, 2 and 3 take turns and get 4 faces each. Those of person 2 are at entries 1, 4, 7
    // and 10, so the removal must not skip entries that move while it runs.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(d.add(i + 1, 1 + i % 3), tez_success);
    ASSERT_EQ(face_feature_database_delete_person(d.db, 2), tez_success);
    EXPECT_EQ(d.faces_of(2), 0);
    // 12 faces less the 4 of person 2.
    EXPECT_EQ(d.db->num_database, 8);
    EXPECT_EQ(d.db->num_persons, 2);
    d.check_invariants();
    EXPECT_EQ(face_feature_database_delete_person(d.db, 2), -9);
}

TEST(FaceDatabase, ChangeToAFullPersonRemovesItsOldestFirst)
{
    Db d;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(d.add(i + 1, 1, 100 + i), tez_success);
    // Time 5 is older than all times of person 1. If the face changed person before the oldest was
    // removed, it would itself be the one to go. Removing face 1 also shifts this last entry, so
    // its old index no longer holds.
    ASSERT_EQ(d.add(50, 2, 5), tez_success);  // the last used entry
    ASSERT_EQ(face_feature_database_change(d.db, 50, 1), tez_success);
    EXPECT_EQ(d.faces_of(1), 10);
    EXPECT_FALSE(d.has(1));  // time stamp 100 was person 1's oldest
    ASSERT_TRUE(d.has(50));
    for (int i = 0; i < d.db->num_database; ++i)
        if (d.db->database[i].metadata.face_id == 50) {
            EXPECT_EQ(d.db->database[i].metadata.person_id, 1);
            // The change keeps the time stamp of the face and does not renew it.
            EXPECT_EQ(d.db->database[i].metadata.timestamp, 5u);
        }
    // Person 2 lost its only face and is no longer counted.
    EXPECT_EQ(d.db->num_persons, 1);
    d.check_invariants();
}

TEST(FaceDatabase, ChangeToANewPersonAtThirtyPersons)
{
    Db d;
    for (int p = 1; p <= 29; ++p) ASSERT_EQ(d.add(p, p), tez_success);
    ASSERT_EQ(d.add(30, 30), tez_success);
    // Person 30 gets a second face, so moving one of them away does not free a person.
    ASSERT_EQ(d.add(31, 30), tez_success);
    // The only face of person 1 moves to a new person: still 30 persons.
    ASSERT_EQ(face_feature_database_change(d.db, 1, 40), tez_success);
    // Person 1 disappears as person 40 arrives, so the limit has to be judged on the count after
    // the move: 30 - 1 + 1 = 30.
    EXPECT_EQ(d.db->num_persons, 30);
    // One of the two faces of person 30 cannot found a 31st person.
    EXPECT_EQ(face_feature_database_change(d.db, 31, 41), tez_err_database_full);
    // The refused change must leave both faces with their person.
    EXPECT_EQ(d.faces_of(30), 2);
    EXPECT_EQ(face_feature_database_change(d.db, 31, 0), tez_err_invalid_argument);
    EXPECT_EQ(face_feature_database_change(d.db, 999, 3), -9);
    // Naming the present person succeeds even with 30 persons, as no person is added.
    EXPECT_EQ(face_feature_database_change(d.db, 31, 30), tez_success);  // same person
    d.check_invariants();
}

TEST(FaceDatabase, ClearFreesEveryEntry)
{
    Db d(12);
    // Two persons with 6 faces each fill all 12 entries while staying within the limit of 10 faces
    // for a person.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(d.add(i + 1, 1 + i / 6), tez_success);
    face_feature_database_clear(d.db);
    EXPECT_EQ(d.db->num_database, 0);
    EXPECT_EQ(d.db->num_persons, 0);
    d.check_invariants();
    // Face id 1 and the same bytes were registered before the clear, so success shows that cleared
    // entries no longer count as duplicates.
    EXPECT_EQ(d.add(1, 1), tez_success);
}

}  // namespace
