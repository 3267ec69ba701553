// A scratch folder tree for the folder tests: created fresh per test and
// removed afterwards, with helpers to put files, folders and links in it.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A fresh folder NAME-XXXXXX under TMPDIR (else /tmp): the test runner gives
// the tests a temporary folder of its own and looks for what is left in it.
inline std::filesystem::path make_temp_dir(const std::string& name) {
  const char* dir = ::getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/" + name + "-XXXXXX";
  return std::filesystem::canonical(::mkdtemp(tmpl.data()));
}

struct TempTree {
  std::filesystem::path base;

  TempTree() : base(make_temp_dir("vantel-files")) {}
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::filesystem::path at(const std::string& rel) const { return base / rel; }
  void dir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
  void file(const std::string& rel, const std::string& content = "") const {
    std::filesystem::create_directories(at(rel).parent_path());
    std::ofstream(at(rel), std::ios::binary) << content;
  }
  void link(const std::string& rel, const std::filesystem::path& target) const {
    std::filesystem::create_symlink(target, at(rel));
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& rel) const {
    return std::filesystem::symlink_status(at(rel)).type() != std::filesystem::file_type::not_found;
  }
};
