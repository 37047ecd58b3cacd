#include <algorithm>
#include <map>
#include <set>

#include "machine/host_files.h"

namespace fliplay::machine {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBaseCharacters = 8;
constexpr std::size_t kExtensionCharacters = 3;
// Of the base, the alias keeps this many and gives the rest to "~1".
constexpr std::size_t kAliasBaseCharacters = 6;
constexpr std::string_view kFallbackBase = "FILE";

bool ShortNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool AllShortNameCharacters(std::string_view text) { return std::all_of(text.begin(), text.end(), ShortNameCharacter); }

// Up to `count` of the short-name characters of `text`, upper-cased; the others are left out.
std::string ShortNameCharacters(std::string_view text, std::size_t count) {
  std::string kept;
  for (char c : text) {
    if (kept.size() == count) break;
    if (ShortNameCharacter(c)) kept.push_back(FoldCase(c));
  }
  return kept;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = FoldCase(c);
  return upper;
}

// The entry of a folder with these names (in byte order) that DOS opens for `name`: the exact
// name, otherwise the first that matches ignoring case, as DosFiles resolves a component.
const std::string* Match(const std::vector<std::string>& sorted, std::string_view name) {
  if (const auto exact = std::lower_bound(sorted.begin(), sorted.end(), name); exact != sorted.end() && *exact == name) {
    return &*exact;
  }
  const auto it = std::find_if(sorted.begin(), sorted.end(), [&](const std::string& s) { return SameIgnoringCase(s, name); });
  return it == sorted.end() ? nullptr : &*it;
}

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool IsShortName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > kBaseCharacters || !AllShortNameCharacters(base)) return false;
  if (dot == std::string_view::npos) return true;
  const std::string_view extension = name.substr(dot + 1);
  return !extension.empty() && extension.size() <= kExtensionCharacters && AllShortNameCharacters(extension);
}

std::vector<ShortNameAlias> ShortNameAliases(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::set<std::string> taken;  // upper-cased
  for (const std::string& name : names) taken.insert(Upper(name));
  // Where each stem and extension goes on counting: the numbers below are taken already.
  std::map<std::pair<std::string, std::string>, uint64_t> next;
  std::vector<ShortNameAlias> aliases;
  for (const std::string& name : names) {
    if (IsShortName(name) && Match(names, Upper(name)) == &name) continue;
    // Leading dots are no extension's; the extension follows the last dot.
    std::string_view rest = name;
    rest.remove_prefix(std::min(rest.find_first_not_of('.'), rest.size()));
    const std::size_t dot = rest.rfind('.');
    std::string base = ShortNameCharacters(rest.substr(0, dot), kAliasBaseCharacters);
    const std::string extension =
        dot == std::string_view::npos ? std::string() : ShortNameCharacters(rest.substr(dot + 1), kExtensionCharacters);
    if (base.empty()) base = kFallbackBase;
    uint64_t& number = next[{base, extension}];
    std::string alias;
    do {
      const std::string tail = "~" + std::to_string(++number);
      alias = base.substr(0, tail.size() < kBaseCharacters ? kBaseCharacters - tail.size() : 1) + tail;
      if (!extension.empty()) alias += "." + extension;
    } while (!taken.insert(alias).second);
    aliases.push_back({alias, name});
  }
  return aliases;
}

std::vector<ShortNameAlias> HostFiles::Aliases(const fs::path& folder) const { return ShortNameAliases(List(folder)); }

std::string HostFiles::ShortName(const fs::path& path) const {
  const std::string name = path.filename().string();
  for (const ShortNameAlias& a : Aliases(path.parent_path())) {
    if (a.name == name) return a.alias;
  }
  return name;
}

}  // namespace fliplay::machine
