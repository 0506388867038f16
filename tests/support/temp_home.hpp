#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tallyfern::testing {

// A fresh folder that stands in for the user's home for the life of the object: HOME and the XDG
// base-directory variables point into it, and are restored (and the folder removed) afterwards,
// so that no test reads or writes a real user file.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path data_home() const { return root_ / ".local/share"; }
    std::filesystem::path state_home() const { return root_ / ".local/state"; }
    std::filesystem::path cache_home() const { return root_ / ".cache"; }
    std::filesystem::path config_home() const { return root_ / ".config"; }

    // Writes a file below the home (folders made as needed) and returns its full path.
    std::filesystem::path write_file(const std::filesystem::path& relative,
                                     const std::string& contents) const;

  private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh empty folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return root_; }

  private:
    std::filesystem::path root_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace tallyfern::testing
