// The Secret Service backend against a real gnome-keyring-daemon. The test re-runs itself under
// dbus-run-session, so the daemon lives on a private session bus with its keyring in a temporary
// home and never sees the user's own keyring.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/credential_store_secret_service.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace tallyfern::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInnerMarker = "TALLYFERN_PRIVATE_SECRET_SERVICE";
constexpr const char* kSkipFile = "TALLYFERN_SECRET_SERVICE_SKIP_FILE";
constexpr const char* kOuterBus = "TALLYFERN_OUTER_SESSION_BUS";
constexpr const char* kTestName = "SecretServiceStore.RoundTripOnAPrivateKeyring";
constexpr const char* kNoServiceTestName = "SecretServiceStore.NoServiceOnThePrivateBus";

bool executable(const char* path) {
    return ::access(path, X_OK) == 0;
}

std::string find_program(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (executable(path.c_str())) {
            return path;
        }
    }
    return {};
}

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Spawns argv with the process environment plus `overrides`, in a process group of its own,
// with stdout and stderr sent to `output_path` (and stdin from `stdin_fd` when given).
pid_t spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& overrides, const std::string& output_path,
            int stdin_fd = -1) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        if (!overrides.contains(key)) {
            env_strings.push_back(entry);
        }
    }
    for (const auto& [key, value] : overrides) {
        env_strings.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& s : env_strings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) {
        argp.push_back(s.data());
    }
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// Waits for the child; on the deadline kills its whole process group.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
}

bool secret_service_on_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    bool owned = false;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return owned;
}

// Every item of a service on the bus, with its label and attributes (any schema), read over
// D-Bus from the item objects.
struct Item {
    std::string label;
    std::map<std::string, std::string> attributes;
};

GVariant* item_property(GDBusConnection* bus, const char* path, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Item", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_clear_error(&error);
    if (reply == nullptr) {
        return nullptr;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

std::vector<Item> items_of(const char* service) {
    static const SecretSchema any = {
        "any",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    std::vector<Item> out;
    GError* error = nullptr;
    SecretService* secret_service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (secret_service == nullptr || bus == nullptr) {
        ADD_FAILURE() << "no Secret Service";
        return out;
    }
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service));
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    secret_service_search_for_dbus_paths_sync(secret_service, &any, attributes, nullptr, &unlocked,
                                              &locked, &error);
    g_clear_error(&error);
    for (gchar** paths : {unlocked, locked}) {
        for (gchar** p = paths; p != nullptr && *p != nullptr; ++p) {
            Item item;
            if (GVariant* label = item_property(bus, *p, "Label")) {
                item.label = g_variant_get_string(label, nullptr);
                g_variant_unref(label);
            }
            if (GVariant* map = item_property(bus, *p, "Attributes")) {
                GVariantIter iter;
                const gchar* key = nullptr;
                const gchar* value = nullptr;
                g_variant_iter_init(&iter, map);
                while (g_variant_iter_next(&iter, "{&s&s}", &key, &value)) {
                    item.attributes[key] = value;
                }
                g_variant_unref(map);
            }
            out.push_back(std::move(item));
        }
    }
    g_strfreev(unlocked);
    g_strfreev(locked);
    g_hash_table_unref(attributes);
    g_object_unref(bus);
    g_object_unref(secret_service);
    return out;
}

// The half that runs on the private bus.
void run_on_private_bus() {
    const std::string bus = env_or_empty("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(bus.empty());
    ASSERT_NE(bus, env_or_empty(kOuterBus)) << "refusing to touch the user's own session bus";
    const std::string skip_file = env_or_empty(kSkipFile);
    const auto skip = [&](const std::string& reason) { std::ofstream(skip_file) << reason; };

    // The daemon reads the keyring password from stdin and unlocks (creating) the login keyring.
    int password_pipe[2];
    ASSERT_EQ(::pipe2(password_pipe, O_CLOEXEC), 0);
    const std::string home = env_or_empty("HOME");
    const pid_t daemon = spawn(
        {find_program("gnome-keyring-daemon"), "--foreground", "--unlock", "--components=secrets"},
        {}, home + "/gnome-keyring.log", password_pipe[0]);
    ::close(password_pipe[0]);
    const char password[] = "tallyfern-test-password";
    (void)!::write(password_pipe[1], password, sizeof password - 1);
    ::close(password_pipe[1]);
    if (daemon < 0) {
        skip("gnome-keyring-daemon could not be started");
        return;
    }
    struct DaemonGuard {
        pid_t pid;
        ~DaemonGuard() {
            ::kill(pid, SIGTERM);
            if (!wait_for(pid, 3s)) {
                ::kill(pid, SIGKILL);
            }
        }
    } guard{daemon};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!secret_service_on_bus()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            skip("gnome-keyring-daemon did not come up on the private bus within 10 s");
            return;
        }
        std::this_thread::sleep_for(50ms);
    }

    SecretServiceCredentialStore store;
    const std::string service = "dev.tallyfern.test.api-key";

    // Absent entries.
    EXPECT_EQ(store.read(service, "zai").value(), std::nullopt);
    EXPECT_TRUE(store.remove(service, "zai"));
    EXPECT_EQ(store.any_matching(service), CredentialMatch::None);

    // Write, read back, find.
    ASSERT_TRUE(store.write(service, "zai", "abc"));
    auto read = store.read(service, "zai");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->view(), "abc");
    EXPECT_EQ(store.any_matching(service), CredentialMatch::Match);
    EXPECT_EQ(store.any_matching("dev.tallyfern.test"), CredentialMatch::None);
    auto items = items_of(service.c_str());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "Tallyfern zai API key");
    EXPECT_EQ(items[0].attributes["service"], service);
    EXPECT_EQ(items[0].attributes["username"], "zai");

    // Replace: one item, new bytes (any bytes, NUL included).
    const std::string binary("new\0value\xff", 10);
    ASSERT_TRUE(store.write(service, "zai", binary));
    EXPECT_EQ(store.read(service, "zai").value()->view(), binary);
    ASSERT_TRUE(store.write(service, "kimi", "other key"));
    EXPECT_EQ(items_of(service.c_str()).size(), 2u);
    EXPECT_EQ(store.read(service, "kimi").value()->view(), "other key");

    // An entry another tool wrote under its own schema name is found by its attributes.
    static const SecretSchema other_tool = {"org.example.OtherTool",
                                            SECRET_SCHEMA_NONE,
                                            {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                            0,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&other_tool, SECRET_COLLECTION_DEFAULT, "gh token",
                                           "go-keyring-base64:YWJj", nullptr, &error, "service",
                                           "gh:github.com", "username", "octocat", nullptr));
    g_clear_error(&error);
    auto foreign = store.read("gh:github.com", "octocat");
    ASSERT_TRUE(foreign && *foreign);
    EXPECT_EQ(decode_go_keyring_value((*foreign)->view())->view(), "abc");
    EXPECT_EQ(store.any_matching("gh:github.com"), CredentialMatch::Match);

    // Delete.
    ASSERT_TRUE(store.remove(service, "zai"));
    EXPECT_EQ(store.read(service, "zai").value(), std::nullopt);
    EXPECT_EQ(store.any_matching(service), CredentialMatch::Match) << "kimi is still there";
    ASSERT_TRUE(store.remove(service, "kimi"));
    EXPECT_EQ(store.any_matching(service), CredentialMatch::None);
}

// The other half of the private bus's case under `dbus-run-session`, run as the test `name`; the
// bus reads `bus_config` when given.
void run_in_private_session(const char* name, const std::string& bus_config = {}) {
    const std::string dbus_run_session = find_program("dbus-run-session");
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';

    tallyfern::testing::TempDir home;
    const std::string root = home.path().string();
    const std::string output = root + "/child.log";
    const std::string skip_file = root + "/skip";
    std::filesystem::create_directories(home.path() / "run");
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
    std::vector<std::string> argv{dbus_run_session};
    if (!bus_config.empty()) {
        argv.push_back("--config-file=" + bus_config);
    }
    for (const std::string& arg :
         {std::string("--"), std::string(self), std::string("--gtest_filter=") + name}) {
        argv.push_back(arg);
    }
    const pid_t child = spawn(argv,
                              {{kInnerMarker, "1"},
                               {kSkipFile, skip_file},
                               {kOuterBus, env_or_empty("DBUS_SESSION_BUS_ADDRESS")},
                               {"HOME", root},
                               {"XDG_DATA_HOME", root + "/.local/share"},
                               {"XDG_CONFIG_HOME", root + "/.config"},
                               {"XDG_CACHE_HOME", root + "/.cache"},
                               {"XDG_RUNTIME_DIR", root + "/run"}},
                              output);
    ASSERT_GT(child, 0) << "dbus-run-session could not be started";
    const auto status = wait_for(child, 60s);
    const std::string log = tallyfern::testing::read_file(output);
    if (std::filesystem::exists(skip_file)) {
        GTEST_SKIP() << "no private Secret Service: " << tallyfern::testing::read_file(skip_file);
    }
    ASSERT_TRUE(status.has_value()) << "the private session did not end within 60 s\n" << log;
    EXPECT_EQ(*status, 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST(SecretServiceStore, RoundTripOnAPrivateKeyring) {
    if (env_or_empty(kInnerMarker) == "1") {
        run_on_private_bus();
        return;
    }
    if (find_program("dbus-run-session").empty() || find_program("gnome-keyring-daemon").empty()) {
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
    }
    run_in_private_session(kTestName);
}

// A session bus that starts no service on demand, so nothing answers for the Secret Service:
// every operation fails with its sentence, and the observer hears the bus's own reason.
TEST(SecretServiceStore, NoServiceOnThePrivateBus) {
    if (env_or_empty(kInnerMarker) == "1") {
        ASSERT_NE(env_or_empty("DBUS_SESSION_BUS_ADDRESS"), env_or_empty(kOuterBus));
        ASSERT_FALSE(secret_service_on_bus());
        SecretServiceCredentialStore store;
        std::vector<std::string> causes;
        store.set_failure_observer([&](std::string_view operation, std::string_view cause) {
            causes.push_back(std::string(operation) + ": " + std::string(cause));
        });
        const std::string service = "dev.tallyfern.test.api-key";
        EXPECT_EQ(store.write(service, "openrouter", "sk-or-v1-never-logged").error(),
                  kCredentialWriteFailed);
        EXPECT_EQ(store.read(service, "openrouter").error(), kCredentialReadFailed);
        EXPECT_EQ(store.remove(service, "openrouter").error(), kCredentialDeleteFailed);
        EXPECT_EQ(store.any_matching(service), CredentialMatch::Error);
        ASSERT_EQ(causes.size(), 4u);
        const char* operations[] = {"write: ", "read: ", "remove: ", "search: "};
        for (std::size_t i = 0; i < causes.size(); ++i) {
            EXPECT_EQ(causes[i].rfind(operations[i], 0), 0u) << causes[i];
            EXPECT_NE(causes[i].find("org.freedesktop.secrets"), std::string::npos) << causes[i];
            EXPECT_EQ(causes[i].find("sk-or-v1"), std::string::npos) << causes[i];
        }
        return;
    }
    if (find_program("dbus-run-session").empty()) {
        GTEST_SKIP() << "dbus-run-session is not installed";
    }
    tallyfern::testing::TempDir folder;
    const std::string config = (folder.path() / "session.conf").string();
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)"
        << folder.path().string() << R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    run_in_private_session(kNoServiceTestName, config);
}

}  // namespace
}  // namespace tallyfern::platform
