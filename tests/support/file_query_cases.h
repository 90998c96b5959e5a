// The file queries of os.h (Exists, IsFolder) on a small tree that holds
// every kind of entry: one table for every harness that runs them, the
// POSIX tests here and the check of the macOS backend built on GNUstep.
// Only the standard library, so that both can build it.
#pragma once

#include <limits.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace file_query_cases {

// Lays the tree out in `root`, an existing empty folder; throws when the
// system refuses. "closed" can be searched by root only.
inline void LayOut(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  fs::create_directory(root / "folder");
  std::ofstream(root / "file") << "x";
  fs::create_directory_symlink("folder", root / "to-folder");
  fs::create_symlink("file", root / "to-file");
  fs::create_symlink("nothing", root / "dangling");
  fs::create_symlink("loop", root / "loop");
  fs::create_directory(root / "closed");
  std::ofstream(root / "closed" / "file") << "x";
  fs::permissions(root / "closed", fs::perms::none);
}

// Makes the tree removable again by its owner.
inline void Open(const std::filesystem::path& root) {
  std::filesystem::permissions(root / "closed", std::filesystem::perms::owner_all);
}

enum class Where {
  kInTree,  // the path is relative to the tree's root
  kAsIs,    // the path is used as it stands
};

enum class Answer {
  kNo,
  kYes,
  kOnlyForRoot,  // behind a folder that only root may search
};

struct Case {
  std::string_view name;
  Where where;
  std::string_view path;  // may hold a NUL
  Answer exists;
  Answer folder;
};

// One name longer than any file system allows.
inline constexpr std::array<char, NAME_MAX + 1> kLongName = [] {
  std::array<char, NAME_MAX + 1> name{};
  name.fill('n');
  return name;
}();

using std::string_view_literals::operator""sv;

inline constexpr Case kCases[] = {
    {"File", Where::kInTree, "file", Answer::kYes, Answer::kNo},
    {"Folder", Where::kInTree, "folder", Answer::kYes, Answer::kYes},
    {"FolderWithTrailingSlash", Where::kInTree, "folder/", Answer::kYes, Answer::kYes},
    {"SymlinkToFolder", Where::kInTree, "to-folder", Answer::kYes, Answer::kYes},
    {"SymlinkToFile", Where::kInTree, "to-file", Answer::kYes, Answer::kNo},
    {"DanglingSymlink", Where::kInTree, "dangling", Answer::kNo, Answer::kNo},       // ENOENT
    {"SymlinkLoop", Where::kInTree, "loop", Answer::kNo, Answer::kNo},               // ELOOP
    {"Missing", Where::kInTree, "none", Answer::kNo, Answer::kNo},                   // ENOENT
    {"BelowAFile", Where::kInTree, "file/x", Answer::kNo, Answer::kNo},              // ENOTDIR
    {"FileWithTrailingSlash", Where::kInTree, "file/", Answer::kNo, Answer::kNo},    // ENOTDIR
    {"NameTooLong", Where::kInTree, {kLongName.data(), kLongName.size()}, Answer::kNo, Answer::kNo},
    {"InsideAClosedFolder", Where::kInTree, "closed/file", Answer::kOnlyForRoot, Answer::kNo},  // EACCES
    // Would be "folder" if cut at the NUL.
    {"NulAfterAFolderName", Where::kInTree, "folder\0x"sv, Answer::kNo, Answer::kNo},
    {"Relative", Where::kAsIs, "folder", Answer::kNo, Answer::kNo},
    {"Dot", Where::kAsIs, ".", Answer::kNo, Answer::kNo},
    {"Empty", Where::kAsIs, "", Answer::kNo, Answer::kNo},
    {"EmbeddedNul", Where::kAsIs, "/\0/etc"sv, Answer::kNo, Answer::kNo},
    {"Root", Where::kAsIs, "/", Answer::kYes, Answer::kYes},
};

inline std::string PathOf(const Case& c, const std::filesystem::path& root) {
  return c.where == Where::kInTree ? root.string() + "/" + std::string(c.path) : std::string(c.path);
}

inline bool Expected(Answer answer, bool asRoot) {
  return answer == Answer::kYes || (answer == Answer::kOnlyForRoot && asRoot);
}

}  // namespace file_query_cases
