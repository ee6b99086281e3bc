#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/display/display.h"

namespace engine {

class Engine;

enum class ScenePhase { Will, Did };

struct SceneParams {
    std::optional<std::string> from_screen;
};

// One scene module: create builds `view`; show and hide run twice ("will" before the change,
// "did" after it); destroy runs when the scene is removed.
class Scene {
public:
    virtual ~Scene() = default;
    virtual void create(const SceneParams&) {}
    virtual void show(ScenePhase, const SceneParams&) {}
    virtual void hide(ScenePhase) {}
    virtual void destroy() {}
    GroupRef view;
    std::string sceneName;
};

enum class SceneEffect { None, Fade, FromTop };

struct GotoOptions {
    double time = 0;  // ms
    SceneEffect effect = SceneEffect::None;
    SceneParams params;
};

// Scene manager. Order of one change from A to B:
// B.create (if not built), A.hide(will), B.show(will), [transition time], A.hide(did), B.show(did).
class Composer {
public:
    explicit Composer(Engine& eng) : eng_(eng) {}
    using Factory = std::function<std::unique_ptr<Scene>()>;
    void registerScene(const std::string& name, Factory f);
    void gotoScene(const std::string& name, GotoOptions opts = {});
    // Destroys the scene's view and module state; its next showing creates it afresh.
    void removeScene(const std::string& name);
    std::string currentSceneName() const { return current_; }
    Scene* scene(const std::string& name) const;  // built scene or null
    bool isChanging() const { return changing_; }
    bool hasScene(const std::string& name) const { return factories_.count(name) > 0; }  // registered
    // The options of the latest change asked for (recordings keep how a game scene was entered).
    const GotoOptions& lastChangeOptions() const { return lastChange_; }
    // Log of lifecycle calls ("game-single create", "retry hide will", ...), for tests.
    std::vector<std::string> lifecycleLog;

private:
    Engine& eng_;
    std::map<std::string, Factory> factories_;
    std::map<std::string, std::unique_ptr<Scene>> built_;
    std::string current_;
    bool changing_ = false;
    GotoOptions lastChange_;
    struct Change;
    std::shared_ptr<Change> pending_;              // the change in progress, finished early by a new one
    std::vector<std::unique_ptr<Scene>> removed_;  // freed once no handler of theirs can be running
    void finishChange();
    void log(const std::string& scene, const std::string& what);
};

}  // namespace engine
