// The platform library's first unit; real units follow beside it.
namespace zem::platform {
int PlatformUnitsLinked() { return 1; }
}  // namespace zem::platform
