/*
 * Runs scene changes and removals from one queue. gotoScene() and removeScene() add requests, and
 * a timed effect adds one more when its time is up; applyChanges() takes them one by one, so the
 * handlers of two requests never interleave. startChange() builds the target if need be, runs the
 * will handlers and starts the effect; finishChange() settles the views and runs the did handlers.
 * Between the two, pending_, changing_ and current_ describe the change and must move together.
 */
#include "engine/scene/composer.h"

#include "engine/core/assert.h"
#include "engine/core/log.h"
#include "engine/engine.h"

namespace engine {

struct Composer::Change {
    explicit Change(Engine& eng) : scope(eng) {}
    std::string from, to;
    // A copy, since the request that brought it is gone by the time a timed change runs its did
    // handlers.
    SceneParams params;
    Scope scope;  // the change's own fade tweens or timer
};

void Composer::registerScene(const std::string& name, Factory f) {
    QUILLOW_ASSERT(f);
    factories_[name] = std::move(f);
}

Scene* Composer::scene(const std::string& name) const {
    const auto it = built_.find(name);
    return it == built_.end() ? nullptr : it->second.get();
}

const char* sceneCallName(SceneCall call) {
    switch (call) {
        case SceneCall::Create:
            return "create";
        case SceneCall::HideWill:
            return "hide will";
        case SceneCall::ShowWill:
            return "show will";
        case SceneCall::HideDid:
            return "hide did";
        case SceneCall::ShowDid:
            return "show did";
        case SceneCall::Destroy:
            return "destroy";
    }
    return "";
}

void Composer::tell(const std::string& scene, SceneCall call, const SceneParams* params) {
    if (keepLifecycleLog) lifecycleLog.push_back(scene + " " + sceneCallName(call));
    observers.notify({call, scene, params});
}

void Composer::gotoScene(const std::string& name, GotoOptions opts) {
    if (!factories_.count(name)) {
        logWarn("no scene named " + name);
        return;
    }
    request({Request::Goto, name, std::move(opts), {}});
}

void Composer::removeScene(const std::string& name) { request({Request::Remove, name, {}, {}}); }

void Composer::request(Request r) {
    requests_.push_back(std::move(r));
    if (!holding_) applyChanges();
}

void Composer::applyChanges() {
    holding_ = false;
    if (applying_) return;  // a handler asked: the loop below takes it in turn
    applying_ = true;
    while (!requests_.empty()) {
        // Moved out before it is handled: handlers may add to the queue, and the name and options
        // must stay valid through the whole change.
        Request r = std::move(requests_.front());
        requests_.pop_front();
        switch (r.kind) {
            case Request::Goto:
                startChange(r.name, r.opts);
                break;
            case Request::Remove:
                remove(r.name);
                break;
            case Request::Finish:
                // A change cut short by a newer one or by a removal has expired or is no longer
                // pending_, so its late finish is dropped.
                if (auto c = r.change.lock(); c && c == pending_) finishChange();
                break;
        }
    }
    applying_ = false;
    checkInvariants();
}

// Between changes: a change is pending exactly while one runs, and it leads to the current scene,
// which is built.
void Composer::checkInvariants() const {
    QUILLOW_ASSERT(changing_ == (pending_ != nullptr));
    QUILLOW_ASSERT(!pending_ || pending_->to == current_);
    QUILLOW_ASSERT(current_.empty() || built_.count(current_) == 1);
    QUILLOW_ASSERT(requests_.empty() || holding_);
}

void Composer::startChange(const std::string& name, const GotoOptions& opts) {
    if (changing_) finishChange();  // a new change completes the running one first
    // Going to the scene already current only finishes a change still running; no handler runs for
    // the new request itself.
    if (name == current_) return;
    lastChange_ = opts;

    Scene* next = scene(name);
    if (!next) {
        auto made = factories_[name]();
        if (!made) {
            logWarn("scene " + name + " could not be made");
            return;
        }
        QUILLOW_ASSERT(built_.count(name) == 0);
        made->sceneName = name;
        made->view = std::make_shared<Group>();
        made->view->name = name;
        made->scope_ = std::make_unique<Scope>(eng_);
        next = made.get();
        // Stored before create() runs, so scene(name) already finds it from inside the handler;
        // current_ still names the old scene then.
        built_[name] = std::move(made);
        eng_.stage.scenes->insert(next->view);
        next->view->isVisible = false;
        eng_.input.forgetTouches();  // a finger already down belongs to the screen it went down on
        tell(name, SceneCall::Create, &opts.params);
        next->create(opts.params);
    }
    Scene* prev = scene(current_);

    auto change = std::make_shared<Change>(eng_);
    change->from = current_;
    change->to = name;
    change->params = opts.params;
    // Set before the will handlers, so even the old scene's hide sees currentSceneName() as the
    // new one and isChanging() as true.
    pending_ = change;
    changing_ = true;
    current_ = name;

    if (prev) {
        tell(prev->sceneName, SceneCall::HideWill, &opts.params);
        prev->hide(ScenePhase::Will);
    }
    // A scene built earlier keeps its view, so order, visibility, alpha and position are all set
    // anew.
    next->view->toFront();
    next->view->isVisible = true;
    next->view->alpha = 1;
    next->view->setPosition(0, 0);
    tell(name, SceneCall::ShowWill, &opts.params);
    next->show(ScenePhase::Will, opts.params);

    const double time = std::max(0.0, opts.time);
    // Weak: the change's scope holds this callback, which must not hold the change in turn.
    auto done = [this, weak = std::weak_ptr<Change>(change)] { request({Request::Finish, {}, {}, weak}); };
    GroupRef prevView = prev ? prev->view : nullptr;
    // Without time every effect counts as None, so a fade of 0 ms, or a negative time raised to 0,
    // finishes inside this call.
    switch (time > 0 ? opts.effect : SceneEffect::None) {
        case SceneEffect::Fade: {
            // The old scene fades out in the first half, the new one in during the second.
            next->view->alpha = 0;
            TweenParams in;
            in.alpha = 1;
            in.time = time / 2;
            in.delay = time / 2;
            // Only the incoming tween reports the end: it finishes last, and it exists even when
            // there is no old scene. With a time of 400 the old scene fades from 0 to 200 and the
            // new one from 200 to 400.
            in.onComplete = done;
            if (prevView) {
                TweenParams out;
                out.alpha = 0;
                out.time = time / 2;
                change->scope.tween(prevView, out);
            }
            change->scope.tween(next->view, in);
            return;
        }
        case SceneEffect::FromTop: {
            // Starts one content height above and slides down over the old scene, which stays
            // visible until finishChange() hides it.
            next->view->setY(-eng_.contentHeight());
            TweenParams slide;
            slide.y = 0;
            slide.time = time;
            slide.transition = easing::outSine;
            slide.onComplete = done;
            change->scope.tween(next->view, slide);
            return;
        }
        case SceneEffect::None:
            if (prevView) prevView->isVisible = false;
            if (time <= 0) {
                finishChange();
            } else {
                change->scope.after(time, done);
            }
            return;
    }
}

void Composer::finishChange() {
    auto change = pending_;
    if (!change) return;
    QUILLOW_ASSERT(changing_ && change->to == current_);
    pending_.reset();
    changing_ = false;
    // Ends an effect cut short; the lines below then set the end state it did not reach.
    change->scope.cancel();

    Scene* next = scene(change->to);
    if (next) {
        next->view->alpha = 1;
        next->view->setPosition(0, 0);
    }
    if (Scene* prev = scene(change->from)) {
        prev->view->isVisible = false;
        prev->view->alpha = 1;
        tell(prev->sceneName, SceneCall::HideDid, &change->params);
        prev->hide(ScenePhase::Did);
        prev->scope().cancel();  // what the hidden scene started ends with it
    }
    if ((next = scene(change->to))) {
        tell(next->sceneName, SceneCall::ShowDid, &change->params);
        next->show(ScenePhase::Did, change->params);
    }
}

void Composer::remove(const std::string& name) {
    const auto it = built_.find(name);
    if (it == built_.end()) return;
    // Taken out of the map first, so scene(name) is null during destroy(), while s keeps the
    // object alive to the end of this function.
    std::unique_ptr<Scene> s = std::move(it->second);
    built_.erase(it);
    if (pending_ && (pending_->from == name || pending_->to == name)) {
        // Its change cannot finish any more; leave the other scene settled.
        pending_->scope.cancel();
        pending_.reset();
        changing_ = false;
    }
    // With no current scene, a later gotoScene() of the same name passes the check in
    // startChange() and builds it afresh.
    if (current_ == name) current_.clear();
    tell(name, SceneCall::Destroy, nullptr);
    s->destroy();
    s->scope().cancel();
    if (s->view) s->view->removeSelf();
}

}  // namespace engine
