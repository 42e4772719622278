/*
 * Turns a name into a grey image, either read by imageio or rendered from a scene looked up by
 * name. Only the scene path sets isScene and the fields that go with it, so callers should pass a
 * fresh Input.
 */
#include "tools/dmview/input.h"

#include <sys/stat.h>

#include <utility>

#include "testkit/sceneset.h"

namespace dm::view {

namespace {

bool FileExists(const std::string& path) {
  struct stat info {};
  // Any failure of stat, not just a missing file, sends the name on to the scene lookup.
  return path == "-" || stat(path.c_str(), &info) == 0;
}

}  // namespace

bool LoadInput(const std::string& name, Input* out, std::string* error) {
  if (FileExists(name)) {
    return imageio::LoadImageFile(name, &out->image, error);
  }
  testkit::SceneCase scene;
  std::string sceneError;
  if (!testkit::SceneCaseByName(name, &scene, &sceneError)) {
    *error = "no such file, nor a scene name (" + sceneError + ")";
    return false;
  }
  testkit::Scene rendered;
  if (!testkit::RenderSceneCase(scene, &rendered, error)) {
    return false;
  }
  out->image.width = rendered.image.width;
  out->image.height = rendered.image.height;
  out->image.pixels = std::move(rendered.image.pixels);
  out->isScene = true;
  out->corners = rendered.corners;
  out->geometry = std::move(rendered.geometry);
  out->inverted = scene.params.invert;
  return true;
}

}  // namespace dm::view
