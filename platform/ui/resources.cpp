/*
 * Stores resources in one map per kind and looks them up by id or upper-cased name. Resources of
 * the program's own types share a single map keyed by type and id together.
 */
#include "platform/ui/resources.h"

#include <cctype>
#include <tuple>

namespace zem::ui {

namespace {
std::string Upper(const char* text) {
  std::string result = text ? text : "";
  // toupper is undefined for negative values, which bytes above 127 are where char is signed.
  for (char& c : result) c = char(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// The pointer leads into the map itself: adding other entries leaves it valid, Clear does not.
template <class Map>
const typename Map::mapped_type* Find(const Map& map, const typename Map::key_type& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}
}  // namespace

ResourceId::ResourceId(const char* name) : name_(Upper(name)) {}

// Named ids keep number 0, so names are compared only among equal numbers. A null or empty name
// equals the default id.
bool ResourceId::operator<(const ResourceId& other) const {
  return std::tie(id_, name_) < std::tie(other.id_, other.name_);
}

void ResourceModule::AddResource(const char* type, ResourceId id, std::string bytes) {
  resources_[{Upper(type), id}] = std::move(bytes);
}

const MenuTemplate* ResourceModule::FindMenu(ResourceId id) const {
  return Find(menus_, id);
}

const AccTemplate* ResourceModule::FindAccelerators(ResourceId id) const {
  return Find(accelerators_, id);
}

const QImage* ResourceModule::FindBitmap(ResourceId id) const {
  return Find(bitmaps_, id);
}

std::vector<ResourceId> ResourceModule::DialogIds() const {
  std::vector<ResourceId> ids;
  for (const auto& entry : dialogs_) ids.push_back(entry.first);
  return ids;
}

const DialogTemplate* ResourceModule::FindDialog(ResourceId id) const {
  return Find(dialogs_, id);
}

const std::string* ResourceModule::FindResource(const char* type, ResourceId id) const {
  return Find(resources_, {Upper(type), id});
}

void ResourceModule::Clear() {
  menus_.clear();
  accelerators_.clear();
  bitmaps_.clear();
  dialogs_.clear();
  resources_.clear();
}

ResourceModule& ProgramResources() {
  static ResourceModule module;
  return module;
}

}  // namespace zem::ui
