// The user's directories as this system places them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace bw::platform {

// HOME when set and not empty, else the home directory of the user database
// entry for the process's user id; nothing when neither gives one.
std::optional<std::filesystem::path> home_dir();

// Where an application keeps its data: XDG_DATA_HOME when set and absolute,
// else the home directory joined with ".local/share"; then the bundle
// identifier. Nothing when there is no home directory to fall back on.
std::optional<std::filesystem::path> app_data_dir(std::string_view bundle_id);

// Where an application keeps what it can rebuild: XDG_CACHE_HOME when set and
// absolute, else the home directory joined with ".cache"; then the bundle
// identifier. Nothing when there is no home directory to fall back on.
std::optional<std::filesystem::path> app_cache_dir(std::string_view bundle_id);

// Where an application keeps its settings: XDG_CONFIG_HOME when set and
// absolute, else the home directory joined with ".config"; then the bundle
// identifier. Nothing when there is no home directory to fall back on.
std::optional<std::filesystem::path> app_config_dir(std::string_view bundle_id);

// Makes `dir` and whatever is missing above it, each new directory with mode
// 0700, as the user's base directories are made. Returns 0 or errno.
int make_user_dirs(const std::filesystem::path& dir);

// XDG_RUNTIME_DIR when it is usable: absolute, a real directory owned by the
// process's user that nobody else can enter. Nothing otherwise.
std::optional<std::filesystem::path> runtime_dir();

// TMPDIR when set, non-empty and absolute, else "/tmp". Always absolute.
std::filesystem::path system_temp_dir();

// The directory that receives decrypted copies, below system_temp_dir(). In
// the shared "/tmp" or "/var/tmp" its name carries the user id, so two users
// never meet in it.
std::filesystem::path private_temp_dir(std::string_view product_name);

}  // namespace bw::platform
