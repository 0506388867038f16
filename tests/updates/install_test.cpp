#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "fake_servers/fake_server.hpp"
#include "log/log.hpp"
#include "support/temp_home.hpp"
#include "updates/install.hpp"
#include "updates/test_signer.hpp"

namespace tallyfern::updates {
namespace {

namespace fs = std::filesystem;
using testing::FakeServer;
using testing::Reply;

constexpr std::string_view kFeedPath = "/releases/latest/download/latest.json";
constexpr std::string_view kPackagePath = "/download/gaugeway-0.6.3-linux-x86_64.tar.gz";

struct Entry {
    Entry(std::string n, mode_t t, std::string d = {}, mode_t m = 0644, std::string l = {})
        : name(std::move(n)), type(t), data(std::move(d)), mode(m), link(std::move(l)) {}
    std::string name;
    mode_t type;
    std::string data;
    mode_t mode;
    std::string link;  // the target of a symbolic link
};

// A tarball of the entries, gzip-compressed unless `gzip` is false.
std::vector<std::uint8_t> tarball(const std::vector<Entry>& entries, bool gzip = true) {
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    if (gzip) {
        archive_write_add_filter_gzip(writer);
    }
    std::vector<std::uint8_t> out(1 << 20);
    std::size_t used = 0;
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        if (!e.link.empty()) {
            archive_entry_set_symlink(entry, e.link.c_str());
        }
        if (e.type == AE_IFCHR) {
            archive_entry_set_rdev(entry, makedev(1, 3));
        }
        archive_write_header(writer, entry);
        if (!e.data.empty()) {
            archive_write_data(writer, e.data.data(), e.data.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    return out;
}

std::vector<Entry> good_entries() {
    return {{"./", AE_IFDIR, "", 0755},
            {"./gaugeway", AE_IFREG, "#!/bin/sh\necho new\n", 0775},
            {"./lib/", AE_IFDIR, "", 0700},
            {"./lib/libpanel.so", AE_IFREG, std::string(3000, 'l'), 0600}};
}

// One ustar header block.
std::string tar_header(std::string_view name, std::size_t size, char type) {
    std::string block(512, '\0');
    auto put = [&](std::size_t at, std::string_view value) {
        block.replace(at, value.size(), value);
    };
    put(0, name);
    put(100, "0000755");
    put(108, "0000000");
    put(116, "0000000");
    put(124, fmt::format("{:011o}", size));
    put(136, "00000000000");
    put(148, "        ");
    block[156] = type;
    put(257, std::string_view("ustar\0"
                              "00",
                              8));
    unsigned sum = 0;
    for (const char c : block) {
        sum += static_cast<unsigned char>(c);
    }
    put(148, fmt::format("{:06o}", sum));
    block[154] = '\0';
    return block;
}

std::string padded(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

// A pax record "<length> key=value\n", its length counting itself.
std::string pax_record(std::string_view key, std::string_view value) {
    const std::string body = fmt::format(" {}={}\n", key, value);
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) {
        ++length;
    }
    return std::to_string(length) + body;
}

// A gzip tarball whose one file, the program, is a sparse entry (GNU sparse 1.0) of `size`
// bytes with an empty map: all of it is a hole, which the reader gives no bytes for.
std::vector<std::uint8_t> hole_tarball(std::uint64_t size) {
    const std::string pax = pax_record("GNU.sparse.major", "1") +
                            pax_record("GNU.sparse.minor", "0") +
                            pax_record("GNU.sparse.name", "./gaugeway") +
                            pax_record("GNU.sparse.realsize", std::to_string(size));
    const std::string map = padded("0\n");
    const std::string tar = tar_header("./PaxHeaders/gaugeway", pax.size(), 'x') + padded(pax) +
                            tar_header("./GNUSparseFile.0/gaugeway", map.size(), '0') + map +
                            std::string(1024, '\0');
    archive* writer = archive_write_new();
    archive_write_set_format_raw(writer);
    archive_write_add_filter_gzip(writer);
    std::vector<std::uint8_t> out(1 << 16);
    std::size_t used = 0;
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "package.tar");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, static_cast<la_int64_t>(tar.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, tar.data(), tar.size());
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    return out;
}

std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Every path below the root with its kind, for comparing trees.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        out.push_back(fs::relative(entry.path(), root).string() +
                      (entry.is_symlink() ? " -> " + fs::read_symlink(entry.path()).string() : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        log::log_install_for_testing(home.path() / "test.log", log::Level::Info);
        root = home.path() / "opt" / "gaugeway";
        fs::create_directories(root / "0.6.2");
        fs::create_directories(root / "0.6.1");
        std::ofstream(root / "0.6.2" / "gaugeway") << "old";
        fs::create_directory_symlink("0.6.2", root / "current");
        install = ManagedInstall{root, "0.6.2"};
        package = tarball(good_entries());
        offer(package);
        serve(package);
    }
    void TearDown() override { log::log_install_for_testing({}, log::Level::Info); }

    // The feed offers 0.6.3 with a signature over `signed_bytes`.
    void offer(const std::vector<std::uint8_t>& signed_bytes, std::string version = "0.6.3",
               std::string_view path = kPackagePath) {
        const std::string manifest =
            R"({"version":")" + version + R"(","platforms":{"linux-x86_64-tarball":{"url":")" +
            server.url(path) + R"(","signature":")" + sign_file(key, signed_bytes) + R"("}}})";
        server.reply_json("GET", std::string(kFeedPath), manifest);
    }
    void serve(const std::vector<std::uint8_t>& bytes, Reply reply = {}) {
        reply.body = text(bytes);
        reply.content_type = "application/gzip";
        server.reply("GET", std::string(kPackagePath), std::move(reply));
    }
    void serve_status(int status) {
        Reply reply;
        reply.status = status;
        reply.body = "no";
        server.reply("GET", std::string(kPackagePath), reply);
    }
    UpdaterConfig config() const {
        UpdaterConfig c;
        c.endpoints = {server.url(kFeedPath)};
        c.public_key = key.public_key_file();
        c.current_version = "0.6.2";
        c.release_url = "https://example.test/releases/latest";
        c.bundle_type = "tarball";
        return c;
    }
    InstallClients clients() const {
        InstallClients c;
        c.feed.ca_file = server.ca_file();
        c.download.ca_file = server.ca_file();
        return c;
    }
    InstallPorts ports() {
        InstallPorts p;
        p.progress = [this](const UpdateProgress& progress) {
            std::lock_guard lock(mutex);
            events.push_back(progress);
        };
        p.pause = [this](std::chrono::milliseconds pause) {
            pauses.push_back(pause);
            if (between_attempts) {
                between_attempts();
            }
        };
        p.restart = [this](const fs::path& launch) { restarted.push_back(launch); };
        return p;
    }
    std::expected<void, CommandError> run() {
        return install_update(coordinator, config(), install, clients(), ports());
    }
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (out.empty() || out.back() != e.phase) {
                out.push_back(e.phase);
            }
        }
        return out;
    }
    std::size_t package_requests() const {
        const auto all = server.requests();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [](const auto& r) { return r.path != kFeedPath; }));
    }
    std::string log_text() const {
        std::ifstream in(home.path() / "test.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testing::TempHome home;
    testing::NoProxyEnvironment no_proxy_;
    FakeServer server;
    TestKey key;
    fs::path root;
    std::optional<ManagedInstall> install;
    std::vector<std::uint8_t> package;
    std::shared_ptr<UpdateCoordinator> coordinator = UpdateCoordinator::create();
    std::mutex mutex;
    std::vector<UpdateProgress> events;
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void()> between_attempts;
    std::vector<fs::path> restarted;
};

TEST_F(InstallTest, InstallsTheSignedPackageSwitchesCurrentAndRestarts) {
    const auto done = run();
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("0.6.3"));
    EXPECT_TRUE(fs::exists(root / "0.6.2" / "gaugeway")) << "the running version stays";
    EXPECT_FALSE(fs::exists(root / "0.6.1")) << "older versions go";
    EXPECT_FALSE(fs::exists(root / ".0.6.3.partial"));
    EXPECT_EQ(fs::status(root / "0.6.3" / "gaugeway").permissions() & fs::perms::all,
              static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(root / "0.6.3" / "lib" / "libpanel.so").permissions() & fs::perms::all,
              static_cast<fs::perms>(0644));
    EXPECT_EQ(fs::file_size(root / "0.6.3" / "lib" / "libpanel.so"), 3000u);
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_EQ(restarted[0], root / "current" / "gaugeway");
    EXPECT_FALSE(coordinator->busy());

    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), update_progress_phase("downloading"));
    EXPECT_EQ(events.back(), update_progress_phase("installing"));
    const auto& last_chunk = events[events.size() - 2];
    EXPECT_EQ(last_chunk.downloaded, package.size());
    EXPECT_EQ(last_chunk.total, package.size());
    EXPECT_EQ(last_chunk.percent, 100);
    EXPECT_EQ(phases(), (std::vector<std::string>{"downloading", "installing"}));
    const auto request = server.requests().back();
    EXPECT_EQ(request.header("Accept"), "application/octet-stream");
    EXPECT_EQ(request.header("User-Agent"), std::string(kUpdaterUserAgent));
    const auto log = log_text();
    EXPECT_NE(log.find("signed update installation started"), std::string::npos);
    EXPECT_NE(log.find("signed update installed; restarting"), std::string::npos);
}

TEST_F(InstallTest, WithoutContentLengthTheTotalIsUnknownAndRedirectsAreFollowed) {
    Reply moved;
    moved.status = 302;
    moved.headers = {{"Location", "/mirror/package.tar.gz"}};
    server.reply("GET", std::string(kPackagePath), moved);
    Reply chunked;
    chunked.body = text(package);
    chunked.chunked = true;
    server.reply("GET", "/mirror/package.tar.gz", chunked);
    const auto done = run();
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_GE(events.size(), 3u);
    const auto& last_chunk = events[events.size() - 2];
    EXPECT_EQ(last_chunk.downloaded, package.size());
    EXPECT_EQ(last_chunk.total, std::nullopt);
    EXPECT_EQ(last_chunk.percent, std::nullopt);
}

TEST_F(InstallTest, CountsEveryChunkWithAndWithoutASize) {
    std::condition_variable arrived;
    const ProgressSink sink = [&](const UpdateProgress& progress) {
        std::lock_guard lock(mutex);
        events.push_back(progress);
        arrived.notify_all();
    };
    auto options = download_client_options();
    options.ca_file = server.ca_file();
    const auto client = net::HttpClient::create(options);
    ASSERT_TRUE(client);
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
        events.clear();
        Reply pieces;
        pieces.body = std::string(1000, 'p');
        pieces.chunked = chunked;
        pieces.pieces = {300, 300};
        // Each piece leaves only once the one before it was counted.
        pieces.before_piece = [&](std::size_t index) {
            std::unique_lock lock(mutex);
            arrived.wait_for(lock, std::chrono::seconds(20),
                             [&] { return events.size() >= index; });
        };
        server.reply("GET", "/pieces.tar.gz", pieces);
        const auto bytes = download_package(*client, server.url("/pieces.tar.gz"), sink);
        ASSERT_TRUE(bytes) << bytes.error().text;
        EXPECT_EQ(bytes->size(), 1000u);
        const auto total = chunked ? std::nullopt : std::optional<std::uint64_t>(1000);
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, (std::vector<UpdateProgress>{update_progress_download(300, total),
                                                       update_progress_download(600, total),
                                                       update_progress_download(1000, total)}));
        if (!chunked) {
            EXPECT_EQ(events[0].percent, 30);
            EXPECT_EQ(events[2].percent, 100);
        } else {
            EXPECT_EQ(events[2].percent, std::nullopt);
        }
    }
}

TEST_F(InstallTest, PlainHttpIsRefusedForThePackageAndItsRedirects) {
    FakeServer plain(FakeServer::Transport::Plain);
    Reply served;
    served.body = text(package);
    plain.reply("GET", "/package.tar.gz", served);
    const auto before = listing(root);

    Reply moved;
    moved.status = 302;
    moved.headers = {{"Location", plain.url("/package.tar.gz")}};
    server.reply("GET", std::string(kPackagePath), moved);
    const auto redirected = run();
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error().code, "network");

    const std::string manifest =
        R"({"version":"0.6.3","platforms":{"linux-x86_64-tarball":{"url":")" +
        plain.url("/package.tar.gz") + R"(","signature":")" + sign_file(key, package) + R"("}}})";
    server.reply_json("GET", std::string(kFeedPath), manifest);
    const auto plain_url = run();
    ASSERT_FALSE(plain_url);
    EXPECT_EQ(plain_url.error().code, "network");

    EXPECT_EQ(plain.request_count(), 0u);
    EXPECT_EQ(listing(root), before);
    EXPECT_TRUE(restarted.empty());
    EXPECT_FALSE(coordinator->busy());
}

TEST_F(InstallTest, NoNewerReleaseAnswersUpToDateWithoutEvents) {
    offer(package, "0.6.2");
    const auto same = run();
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().code, "up_to_date");
    EXPECT_FALSE(same.error().retryable);
    Reply none;
    none.status = 204;
    server.reply("GET", std::string(kFeedPath), none);
    const auto empty = run();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, "up_to_date");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(package_requests(), 0u);
}

TEST_F(InstallTest, RefusesWhileBusyAndOutsideAManagedInstall) {
    {
        auto held = UpdateCoordinator::try_acquire(coordinator);
        const auto busy = run();
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().code, "busy");
    }
    EXPECT_NE(log_text().find("signed update installation started"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
    install.reset();
    const auto unmanaged = run();
    ASSERT_FALSE(unmanaged);
    EXPECT_EQ(unmanaged.error().code, "not_configured");
    EXPECT_FALSE(coordinator->busy());
}

TEST_F(InstallTest, FailedDownloadsRetryOnceAndLeaveTheInstallAsItWas) {
    struct Case {
        int status;
        const char* code;
    };
    const auto before = listing(root);
    for (const Case c :
         {Case{503, "network"}, Case{403, "download_forbidden"}, Case{404, "network"}}) {
        SCOPED_TRACE(c.status);
        events.clear();
        pauses.clear();
        const auto start = package_requests();
        serve_status(c.status);
        const auto failed = run();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, c.code);
        EXPECT_EQ(package_requests() - start, 2u);
        EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{kDownloadRetryPause}));
        EXPECT_EQ(phases(), (std::vector<std::string>{"downloading", "retrying"}));
        EXPECT_EQ(listing(root), before);
    }
    EXPECT_NE(log_text().find("update retry failed: Download request failed with status: 404 "
                              "Not Found"),
              std::string::npos);
    EXPECT_TRUE(restarted.empty());
}

TEST_F(InstallTest, ACutBodyIsDownloadedAgainFromTheFirstByte) {
    Reply cut;
    cut.drop_after = package.size() / 2;
    serve(package, cut);
    between_attempts = [this] { serve(package); };
    const auto done = run();
    ASSERT_TRUE(done) << done.error().message;
    const auto retry = std::find(events.begin(), events.end(), update_progress_phase("retrying"));
    ASSERT_NE(retry, events.end());
    ASSERT_GE(events.end() - retry, 3);
    EXPECT_LE(std::next(retry)->downloaded, package.size());
    EXPECT_EQ((events.end() - 2)->downloaded, package.size()) << "the count starts again at 0";
    EXPECT_EQ(phases(),
              (std::vector<std::string>{"downloading", "retrying", "downloading", "installing"}));

    events.clear();
    fs::remove(root / "current");
    fs::create_directory_symlink("0.6.2", root / "current");
    serve(package, cut);
    between_attempts = [] {};
    const auto twice = run();
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().code, "network");
    EXPECT_EQ(twice.error().message,
              "Tallyfern could not install the signed update because the network request failed.");
}

TEST_F(InstallTest, ABadSignatureIsRefusedWithoutRetryAndNothingIsWritten) {
    auto other = package;
    other.push_back(0);
    offer(other);  // signs other bytes than the server sends
    const auto before = listing(root);
    const auto refused = run();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "signature_invalid");
    EXPECT_FALSE(refused.error().retryable);
    EXPECT_EQ(events.back(), update_progress_phase("installing"));
    EXPECT_EQ(package_requests(), 1u);
    EXPECT_EQ(listing(root), before);
}

TEST_F(InstallTest, HostileOrBrokenPackagesAreRefusedLeavingEverythingAsItWas) {
    auto with = [](Entry extra) {
        auto entries = good_entries();
        entries.push_back(std::move(extra));
        return tarball(entries);
    };
    auto truncated = package;
    truncated.resize(truncated.size() / 2);
    auto no_program = good_entries();
    no_program.erase(no_program.begin() + 1);
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"parent name", with(Entry("../escape", AE_IFREG, "x"))},
        {"inner parent name", with(Entry("lib/../../escape", AE_IFREG, "x"))},
        {"absolute name", with(Entry("/tmp/escape", AE_IFREG, "x"))},
        {"empty part", with(Entry("lib//x", AE_IFREG, "x"))},
        {"symbolic link", with(Entry("lib/link", AE_IFLNK, "", 0777, "/etc/passwd"))},
        {"device", with(Entry("null", AE_IFCHR))},
        {"fifo", with(Entry("pipe", AE_IFIFO))},
        {"plain tar", tarball(good_entries(), false)},
        {"not an archive", {'n', 'o', 't', ' ', 'g', 'z'}},
        {"truncated", truncated},
        {"no program", tarball(no_program)},
    };
    const auto before = listing(root);
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const auto installed = install_package(bytes, *install, "0.6.3");
        ASSERT_FALSE(installed);
        EXPECT_EQ(classify_update_error(installed.error(), kUpdateOperationInstall).code,
                  "update_failed");
        EXPECT_EQ(listing(root), before);
        EXPECT_FALSE(fs::exists(home.path() / "opt" / "escape"));
    }

    const auto hostile = with(Entry("../escape", AE_IFREG, "x"));
    offer(hostile);
    serve(hostile);
    const auto refused = run();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "update_failed");
    EXPECT_EQ(listing(root), before);
    EXPECT_TRUE(restarted.empty());
}

// A file entry must unpack to the size it states: one that is all hole gives no bytes, and
// would install an empty program.
TEST_F(InstallTest, AnEntryThatEndsInAHoleIsRefused) {
    const auto before = listing(root);
    for (const std::uint64_t size : {std::uint64_t{8192}, std::uint64_t{10} << 30}) {
        SCOPED_TRACE(size);
        const auto installed = install_package(hole_tarball(size), *install, "0.6.3");
        ASSERT_FALSE(installed);
        EXPECT_EQ(listing(root), before);
    }

    const auto hole = hole_tarball(8192);
    offer(hole);
    serve(hole);
    const auto refused = run();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "update_failed");
    EXPECT_EQ(listing(root), before);
    EXPECT_TRUE(restarted.empty());
}

// What an interrupted install of another version left is removed once a version installs;
// other hidden names stay.
TEST_F(InstallTest, PartialFoldersOfInterruptedInstallsAreSweptByTheNextInstall) {
    for (const char* name : {".0.6.4.partial", ".0.6.1.partial", ".1.0.0-rc.1.partial"}) {
        fs::create_directories(root / name / "lib");
        std::ofstream(root / name / "lib" / "big") << "left behind";
    }
    fs::create_directory(root / ".kept.partial");
    std::ofstream(root / ".0.5.0.partial") << "a file, not a folder";
    const auto done = run();
    ASSERT_TRUE(done) << done.error().message;
    for (const char* name : {".0.6.4.partial", ".0.6.1.partial", ".1.0.0-rc.1.partial"}) {
        EXPECT_FALSE(fs::exists(root / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(root / ".kept.partial"));
    EXPECT_TRUE(fs::is_regular_file(root / ".0.5.0.partial"));
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("0.6.3"));
}

TEST(ManagedInstallOf, NeedsAVersionFolderBesideACurrentLink) {
    testing::TempHome home;
    const fs::path root = home.path() / "apps";
    const fs::path beside = root / "0.6.2" / "gaugeway";
    fs::create_directories(root / "0.6.2");
    EXPECT_FALSE(managed_install_of(root / "0.6.2" / "gaugeway")) << "no current link";
    EXPECT_EQ(launch_path_of(beside, beside), beside);
    fs::create_directory_symlink("0.6.2", root / "current");
    // The autostart entry and a restart start the current version, not the running one.
    EXPECT_EQ(launch_path_of(beside, beside), root / "current" / "gaugeway");
    const auto found = managed_install_of(root / "0.6.2" / "gaugeway");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->root, root);
    EXPECT_EQ(found->running_version, "0.6.2");
    EXPECT_EQ(found->launch_path(), root / "current" / "gaugeway");
    EXPECT_FALSE(managed_install_of(root / "build" / "gaugeway"));
    EXPECT_FALSE(managed_install_of(root / "0.6.2" / "other"));
}

}  // namespace
}  // namespace tallyfern::updates
