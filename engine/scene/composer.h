#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/observers.h"
#include "engine/display/display.h"
#include "engine/scene/scope.h"

namespace engine {

class Engine;

enum class ScenePhase { Will, Did };

struct SceneParams {
    std::optional<std::string> from_screen;
};

// One scene module: create builds `view`; show and hide run twice ("will" before the change,
// "did" after it); destroy runs when the scene is removed. Every timer, tween and listener the
// scene starts belongs to its scope, which the scene manager cancels when the scene has hidden
// ("did") and when it is removed.
class Scene {
public:
    virtual ~Scene() = default;
    virtual void create(const SceneParams&) {}
    virtual void show(ScenePhase, const SceneParams&) {}
    virtual void hide(ScenePhase) {}
    virtual void destroy() {}
    Scope& scope() { return *scope_; }
    GroupRef view;
    std::string sceneName;

private:
    friend class Composer;
    std::unique_ptr<Scope> scope_;  // made by the scene manager with the scene
};

enum class SceneEffect { None, Fade, FromTop };

// The scene manager's calls of a scene's handlers, in their order for one change.
enum class SceneCall { Create, HideWill, ShowWill, HideDid, ShowDid, Destroy };
const char* sceneCallName(SceneCall call);  // "create", "hide will", ...

// One handler call, told to the scene manager's observers just before the handler runs.
struct SceneCallEvent {
    SceneCall call;
    const std::string& scene;
    // The parameter of the change the call belongs to; null for a removal.
    const SceneParams* params;
};

struct GotoOptions {
    double time = 0;  // ms
    SceneEffect effect = SceneEffect::None;
    SceneParams params;
};

// Scene manager. Order of one change from A to B:
// B.create (if not built), A.hide(will), B.show(will), [transition time], A.hide(did), B.show(did).
// A change or a removal asked for while the frame's callbacks run (or from a scene handler) is
// queued and applied at one point of the frame, after the callbacks and before drawing, so no
// scene is destroyed under code of its own that is still running. Asked for between frames, it is
// applied at once.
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

    // Told of every handler call (the trace, recordings and replays follow the scenes here).
    Observers<SceneCallEvent> observers;

    // The frame loop: requests are held from holdChanges() until applyChanges().
    void holdChanges() { holding_ = true; }
    void applyChanges();

    // Log of lifecycle calls ("game-single create", "retry hide will", ...), kept only while a
    // test asks for it.
    bool keepLifecycleLog = false;
    std::vector<std::string> lifecycleLog;

private:
    void checkInvariants() const;
    struct Change;
    struct Request {
        enum Kind { Goto, Remove, Finish } kind;
        std::string name;
        GotoOptions opts;
        std::weak_ptr<Change> change;  // Finish: the change whose time has run out
    };
    Engine& eng_;
    std::map<std::string, Factory> factories_;
    std::map<std::string, std::unique_ptr<Scene>> built_;
    std::string current_;
    bool changing_ = false;
    GotoOptions lastChange_;
    bool holding_ = false;   // the frame's callbacks are running
    bool applying_ = false;  // a request is being applied (its scene handlers run)
    std::deque<Request> requests_;
    std::shared_ptr<Change> pending_;  // the change in progress, finished early by a new one
    void request(Request r);
    void startChange(const std::string& name, const GotoOptions& opts);
    void finishChange();
    void remove(const std::string& name);
    void tell(const std::string& scene, SceneCall call, const SceneParams* params);
};

}  // namespace engine
