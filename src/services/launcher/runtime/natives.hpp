#pragma once
// The natives directory of an assembly: the "-natives-" jars below the libraries folder
// unpacked into one folder, reused while a stamp of those jars (paths, sizes and
// modification times) still matches.

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace services::launcher::runtime {

inline constexpr const char* kNativesStampName = ".tarnvel-natives-stamp";

using NativeArchives = std::vector<std::filesystem::path>;

// Files below the natives folder that an install placed there from a manifest, as paths
// relative to that folder ("libglfw.dylib"). A refresh keeps them and unpacks nothing
// over them: they are the assembly's own choice, and the next install would otherwise
// download them again.
using InstalledNatives = std::set<std::string>;

// Every "*.jar" below the folder whose name holds "-natives-", sorted by path component
// by component. A missing folder gives none; "failed to read {}" when one cannot be listed.
support::Result<NativeArchives> collect_native_archives(
    const std::filesystem::path& libraries_directory);

// Appends the native jars below `directory`, in listing order, not following links into
// folders.
support::Status collect_native_archives_recursive(const std::filesystem::path& directory,
                                                  NativeArchives& out);

// SHA-256 (lower-case hex) over each archive's path text, size and modification time in
// milliseconds (both 64-bit little-endian). Fails with "failed to read metadata for {}".
support::Result<std::string> native_archive_stamp(const NativeArchives& archives);

// True when the folder or its stamp is missing, unreadable or differs from the archives'.
support::Result<bool> should_refresh_natives(const std::filesystem::path& natives_directory,
                                             const NativeArchives& archives);

// True when the folder holds a stamp equal to `stamp` (trailing white space allowed).
bool natives_stamp_is_current(const std::filesystem::path& natives_directory,
                              std::string_view stamp);

// Fails with "failed to write {}".
support::Status write_natives_stamp(const std::filesystem::path& natives_directory,
                                    const NativeArchives& archives);
support::Status write_natives_stamp_text(const std::filesystem::path& natives_directory,
                                         std::string_view stamp);

// The files of the assembly's profile state tracked under "natives/" (scope "assembly").
// A missing or unreadable state gives none.
InstalledNatives installed_natives(const std::filesystem::path& assembly_data_directory);

// Empties the natives folder before a fresh unpack: the stamp goes first, then everything
// but the installed files (and the folders that lead to them) and the temporaries that a
// writer holds (another launcher writing the stamp of its own unpack). With nothing
// installed the whole folder is removed, unless such a temporary is still in it. Fails
// with "failed to remove {}".
support::Status clear_natives_directory(const std::filesystem::path& natives_directory,
                                        const InstalledNatives& installed);

// Unpacks every archive in order, then writes `stamp`, which the caller took before the
// first archive was opened: a jar replaced while the unpack runs no longer matches it,
// so the next launch unpacks again instead of reusing what came from the old jar.
support::Status unpack_natives(const std::filesystem::path& natives_directory,
                               const NativeArchives& archives, std::string_view stamp,
                               const InstalledNatives& installed);

// The natives step of a launch: the folder is reused while its stamp matches the native
// jars below the libraries folder ("reusing natives directory {}"); otherwise it is
// emptied (keeping the files an install placed there) and the jars are unpacked afresh.
// One launcher at a time prepares an assembly's folder, under the natives lock beside the
// assembly's folders: another's clearing would empty the folder under this one's stamp;
// a launch that waited for another finds the stamp current and reuses the folder.
// `ready` runs once the folder is reused or emptied, before any jar is unpacked.
support::Status prepare_natives_directory(const std::filesystem::path& data_directory,
                                          const std::filesystem::path& natives_directory,
                                          const std::filesystem::path& libraries_directory,
                                          const std::function<void()>& ready);

// Unpacks a jar's entries (except "META-INF/...") with their whole paths. Fails with
// "failed to open {}", "failed to open zip archive {}", "failed to create {}" or the
// reader's or file system's own error.
// Entries that would replace an installed file are passed over.
support::Status extract_native_archive(const std::filesystem::path& archive,
                                       const std::filesystem::path& natives_directory,
                                       const InstalledNatives& installed = {});

}  // namespace services::launcher::runtime
