#include "panel/panel_session.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "storage/database.hpp"
#include "storage/raw_db.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::panel {
namespace {

using std::chrono::milliseconds;
using tallyfern::testing::RawDb;
using tallyfern::testing::TempDir;

// Long enough that a burst sent in one go is never split by it: the writer then stores only
// when the session ends (the channel closes), which makes the write count exact.
constexpr milliseconds kNeverQuiet{std::chrono::hours(1)};

// A real database file with a trigger that counts every write to panel_state.
class PanelDb {
  public:
    PanelDb() : path_(dir_.path() / "tallyfern.db") {
        auto opened = storage::storage_open_database(path_);
        EXPECT_TRUE(opened.has_value());
        storage_ = *opened;
        EXPECT_EQ(raw_.exec("CREATE TABLE panel_writes(n INTEGER NOT NULL);"
                            "INSERT INTO panel_writes VALUES (0);"
                            "CREATE TRIGGER count_insert AFTER INSERT ON panel_state BEGIN "
                            "UPDATE panel_writes SET n = n + 1; END;"
                            "CREATE TRIGGER count_update AFTER UPDATE ON panel_state BEGIN "
                            "UPDATE panel_writes SET n = n + 1; END;"),
                  "");
    }

    storage::StorageHandle storage() const { return storage_; }
    RawDb& raw() { return raw_; }
    int writes() { return std::stoi(raw_.value("SELECT n FROM panel_writes").value_or("-1")); }
    std::optional<std::string> row() { return raw_.value("SELECT height FROM panel_state"); }
    void store(const std::string& height) {
        EXPECT_EQ(
            raw_.exec("INSERT OR REPLACE INTO panel_state(id, height) VALUES (1, " + height + ")"),
            "");
    }
    void set_read_only(bool on) {
        auto done = storage_->with_connection(
            [on](storage::sql::Connection& c) -> storage::StorageResult<void> {
                auto ran =
                    c.execute_batch(on ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF");
                if (!ran) {
                    return std::unexpected(storage::StorageError::database(ran.error()));
                }
                return {};
            });
        EXPECT_TRUE(done.has_value());
    }

  private:
    TempDir dir_;
    std::filesystem::path path_;
    storage::StorageHandle storage_;
    RawDb raw_{path_};
};

// Waits for a condition; the limit only guards against a hang.
template <class F>
bool eventually(F check) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

TEST(PanelSessionStart, ModeFollowsTheStoredRow) {
    struct Case {
        const char* stored;
        PanelHeightMode mode;
    };
    for (const Case& c :
         {Case{"500", PanelHeightMode::Manual}, Case{nullptr, PanelHeightMode::Automatic},
          Case{"4294967296", PanelHeightMode::Automatic}, Case{"-1", PanelHeightMode::Automatic},
          Case{"4294967295", PanelHeightMode::Manual}, Case{"0", PanelHeightMode::Manual}}) {
        SCOPED_TRACE(c.stored ? c.stored : "no row");
        PanelDb db;
        if (c.stored != nullptr) {
            db.store(c.stored);
        }
        auto session = spawn_panel_height_writer(db.storage());
        EXPECT_EQ(panel_height_mode(*session), c.mode);
        EXPECT_FALSE(session->resize_in_progress());
        EXPECT_EQ(session->revision(), 0u);
    }
}

TEST(PanelSessionState, SaveSwitchAndRestore) {
    PanelDb db;
    auto session = spawn_panel_height_writer(db.storage(), kNeverQuiet);

    ASSERT_TRUE(panel_state_save(*session, 480).has_value());
    EXPECT_EQ(panel_height_mode(*session), PanelHeightMode::Manual);
    EXPECT_EQ(session->revision(), 1u);
    EXPECT_EQ(db.row(), "480");

    auto snapshot = panel_set_automatic_height(*session);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->height, 480u);
    EXPECT_EQ(snapshot->revision, 2u);
    EXPECT_EQ(db.row(), std::nullopt);
    EXPECT_EQ(panel_height_mode(*session), PanelHeightMode::Automatic);

    // Nothing changed in between: the manual height comes back.
    auto restored = panel_state_restore(*session, *snapshot);
    ASSERT_TRUE(restored.has_value());
    EXPECT_TRUE(*restored);
    EXPECT_EQ(db.row(), "480");
    EXPECT_EQ(panel_height_mode(*session), PanelHeightMode::Manual);
    EXPECT_EQ(session->revision(), 3u);

    // A save between the switch and the restore wins; the restore stores nothing.
    auto second = panel_set_automatic_height(*session);
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(panel_state_save(*session, 300).has_value());
    auto refused = panel_state_restore(*session, *second);
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(*refused);
    EXPECT_EQ(db.row(), "300");

    // A switch from automatic restores to automatic: the row stays gone.
    auto third = panel_set_automatic_height(*session);
    ASSERT_TRUE(third.has_value());
    auto from_automatic = panel_set_automatic_height(*session);
    ASSERT_TRUE(from_automatic.has_value());
    EXPECT_EQ(from_automatic->height, std::nullopt);
    auto back = panel_state_restore(*session, *from_automatic);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back);
    EXPECT_EQ(db.row(), std::nullopt);
    EXPECT_EQ(panel_height_mode(*session), PanelHeightMode::Automatic);
}

TEST(PanelSessionState, ReadOnlyDatabaseChangesNothing) {
    PanelDb db;
    db.store("410");
    auto session = spawn_panel_height_writer(db.storage(), kNeverQuiet);
    db.set_read_only(true);

    auto saved = panel_state_save(*session, 500);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Tallyfern panel state could not be saved.");
    auto switched = panel_set_automatic_height(*session);
    ASSERT_FALSE(switched.has_value());
    EXPECT_EQ(switched.error(), "Tallyfern panel state could not be saved.");
    auto restored = panel_state_restore(*session, PanelStateSnapshot{std::nullopt, 0});
    // Still manual: the restore finds the state changed and does nothing.
    ASSERT_TRUE(restored.has_value());
    EXPECT_FALSE(*restored);

    EXPECT_EQ(panel_height_mode(*session), PanelHeightMode::Manual);
    EXPECT_EQ(session->revision(), 0u);
    db.set_read_only(false);
    EXPECT_EQ(db.row(), "410");
}

TEST(PanelSessionResize, BeginFailureClearsTheResize) {
    PanelDb db;
    auto session = spawn_panel_height_writer(db.storage(), kNeverQuiet);
    db.set_read_only(true);
    auto begun = begin_panel_resize_session(*session, 400);
    ASSERT_FALSE(begun.has_value());
    EXPECT_EQ(begun.error(), "Tallyfern panel state could not be saved.");
    EXPECT_FALSE(session->resize_in_progress());
    EXPECT_EQ(panel_height_mode(*session), PanelHeightMode::Automatic);

    // No resize runs: forwarded heights are not recorded and the finish stores nothing.
    db.set_read_only(false);
    forward_panel_resize_height(*session, 555);
    panel_resize_session_finish(*session, std::nullopt);
    EXPECT_EQ(db.row(), std::nullopt);
}

TEST(PanelSessionResize, FinishStoresOnlyWhileRunningInManualMode) {
    PanelDb db;
    auto session = spawn_panel_height_writer(db.storage(), kNeverQuiet);

    // Not running: nothing, even with a measured height.
    panel_resize_session_finish(*session, 500);
    EXPECT_EQ(db.row(), std::nullopt);

    // Running: the measured height wins over the recorded one.
    ASSERT_TRUE(begin_panel_resize_session(*session, 400).has_value());
    EXPECT_TRUE(session->resize_in_progress());
    forward_panel_resize_height(*session, 450);
    panel_resize_session_finish(*session, 470);
    EXPECT_FALSE(session->resize_in_progress());
    EXPECT_EQ(db.row(), "470");

    // Without a measured height the recorded one is stored.
    ASSERT_TRUE(begin_panel_resize_session(*session, 400).has_value());
    forward_panel_resize_height(*session, 430);
    panel_resize_session_finish(*session, std::nullopt);
    EXPECT_EQ(db.row(), "430");

    // A second finish has nothing left to store.
    const std::uint64_t revision = session->revision();
    panel_resize_session_finish(*session, 999);
    EXPECT_EQ(db.row(), "430");
    EXPECT_EQ(session->revision(), revision);

    // Automatic again while it ran: the finish stores nothing.
    ASSERT_TRUE(begin_panel_resize_session(*session, 400).has_value());
    ASSERT_TRUE(panel_set_automatic_height(*session).has_value());
    EXPECT_FALSE(session->resize_in_progress());
    panel_resize_session_finish(*session, 600);
    EXPECT_EQ(db.row(), std::nullopt);
}

TEST(PanelHeightWriter, TurnsABurstIntoOneWrite) {
    PanelDb db;
    {
        auto session = spawn_panel_height_writer(db.storage(), kNeverQuiet);
        ASSERT_TRUE(begin_panel_resize_session(*session, 400).has_value());
        const int before = db.writes();
        for (std::uint32_t h = 401; h <= 460; ++h) {
            forward_panel_resize_height(*session, h);
        }
        EXPECT_EQ(db.writes(), before);
        // The session ends: the writer stores the last height once and ends with it.
        session.reset();
        EXPECT_EQ(db.writes(), before + 1);
    }
    EXPECT_EQ(db.row(), "460");
}

TEST(PanelHeightWriter, StoresAfterTheQuietPeriod) {
    PanelDb db;
    auto session = spawn_panel_height_writer(db.storage(), milliseconds(1));
    ASSERT_TRUE(begin_panel_resize_session(*session, 400).has_value());
    forward_panel_resize_height(*session, 520);
    EXPECT_TRUE(eventually([&] { return db.row() == "520"; }));
    // The writer's own write does not move the revision.
    EXPECT_EQ(session->revision(), 1u);
}

TEST(PanelHeightWriter, DropsHeightsQueuedBeforeASwitchToAutomatic) {
    PanelDb db;
    auto session = spawn_panel_height_writer(db.storage(), kNeverQuiet);
    ASSERT_TRUE(begin_panel_resize_session(*session, 400).has_value());
    for (std::uint32_t h = 410; h <= 420; ++h) {
        forward_panel_resize_height(*session, h);
    }
    ASSERT_TRUE(panel_set_automatic_height(*session).has_value());
    const int before = db.writes();
    session.reset();
    EXPECT_EQ(db.writes(), before);
    EXPECT_EQ(db.row(), std::nullopt);
}

TEST(PanelHeightWriter, DropsHeightsQueuedBeforeALaterSave) {
    PanelDb db;
    auto session = spawn_panel_height_writer(db.storage(), kNeverQuiet);
    ASSERT_TRUE(begin_panel_resize_session(*session, 400).has_value());
    forward_panel_resize_height(*session, 410);
    ASSERT_TRUE(panel_state_save(*session, 333).has_value());
    session.reset();
    EXPECT_EQ(db.row(), "333");
}

}  // namespace
}  // namespace tallyfern::panel
