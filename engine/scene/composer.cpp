#include "engine/scene/composer.h"

#include "engine/core/log.h"
#include "engine/engine.h"

namespace engine {

struct Composer::Change {
    std::string from, to;
    SceneParams params;
    bool finished = false;
    std::vector<TweenRef> tweens;
    TimerRef timer;
};

void Composer::registerScene(const std::string& name, Factory f) { factories_[name] = std::move(f); }

Scene* Composer::scene(const std::string& name) const {
    const auto it = built_.find(name);
    return it == built_.end() ? nullptr : it->second.get();
}

void Composer::log(const std::string& scene, const std::string& what) {
    lifecycleLog.push_back(scene + " " + what);
    eng_.trace.emit("scene", {{"scene", scene}, {"call", what}});
}

void Composer::gotoScene(const std::string& name, GotoOptions opts) {
    if (!factories_.count(name)) {
        logWarn("no scene named " + name);
        return;
    }
    if (changing_) finishChange();  // a new change completes the running one first
    if (name == current_) return;
    lastChange_ = opts;

    Scene* next = scene(name);
    if (!next) {
        auto made = factories_[name]();
        if (!made) {
            logWarn("scene " + name + " could not be made");
            return;
        }
        made->sceneName = name;
        made->view = std::make_shared<Group>();
        made->view->name = name;
        next = made.get();
        built_[name] = std::move(made);
        eng_.stage.scenes->insert(next->view);
        next->view->isVisible = false;
        log(name, "create");
        next->create(opts.params);
    }
    Scene* prev = scene(current_);

    auto change = std::make_shared<Change>();
    change->from = current_;
    change->to = name;
    change->params = opts.params;
    pending_ = change;
    changing_ = true;
    current_ = name;

    if (prev) {
        log(prev->sceneName, "hide will");
        prev->hide(ScenePhase::Will);
    }
    next->view->toFront();
    next->view->isVisible = true;
    next->view->alpha = 1;
    next->view->setPosition(0, 0);
    log(name, "show will");
    next->show(ScenePhase::Will, opts.params);
    if (pending_ != change) return;  // the will handler started another change

    const double time = std::max(0.0, opts.time);
    // Weak: the change holds its tweens, and their callbacks must not hold it in turn.
    auto done = [this, weak = std::weak_ptr<Change>(change)] {
        if (auto c = weak.lock(); c && pending_ == c) finishChange();
    };
    GroupRef prevView = prev ? prev->view : nullptr;
    switch (time > 0 ? opts.effect : SceneEffect::None) {
        case SceneEffect::Fade: {
            // The old scene fades out in the first half, the new one in during the second.
            next->view->alpha = 0;
            TweenParams in;
            in.alpha = 1;
            in.time = time / 2;
            in.delay = time / 2;
            in.onComplete = done;
            if (prevView) {
                TweenParams out;
                out.alpha = 0;
                out.time = time / 2;
                change->tweens.push_back(eng_.transition.to(prevView, out));
            }
            change->tweens.push_back(eng_.transition.to(next->view, in));
            return;
        }
        case SceneEffect::FromTop: {
            next->view->setY(-eng_.contentHeight());
            TweenParams slide;
            slide.y = 0;
            slide.time = time;
            slide.transition = easing::outSine;
            slide.onComplete = done;
            change->tweens.push_back(eng_.transition.to(next->view, slide));
            return;
        }
        case SceneEffect::None:
            if (prevView) prevView->isVisible = false;
            if (time <= 0) {
                finishChange();
            } else {
                change->timer = eng_.timers.performWithDelay(time, done);
            }
            return;
    }
}

void Composer::finishChange() {
    auto change = pending_;
    if (!change || change->finished) return;
    change->finished = true;
    pending_.reset();
    changing_ = false;
    for (auto& t : change->tweens) eng_.transition.cancel(t);
    eng_.timers.cancel(change->timer);
    change->tweens.clear();
    change->timer.reset();

    Scene* next = scene(change->to);
    if (next) {
        next->view->alpha = 1;
        next->view->setPosition(0, 0);
    }
    if (Scene* prev = scene(change->from)) {
        prev->view->isVisible = false;
        prev->view->alpha = 1;
        log(prev->sceneName, "hide did");
        prev->hide(ScenePhase::Did);
    }
    if ((next = scene(change->to))) {  // the hide handler may have removed it
        log(next->sceneName, "show did");
        next->show(ScenePhase::Did, change->params);
    }
}

void Composer::removeScene(const std::string& name) {
    const auto it = built_.find(name);
    if (it == built_.end()) return;
    std::unique_ptr<Scene> s = std::move(it->second);
    built_.erase(it);
    if (pending_ && (pending_->from == name || pending_->to == name)) {
        // Its change cannot finish any more; leave the other scene settled.
        for (auto& t : pending_->tweens) eng_.transition.cancel(t);
        eng_.timers.cancel(pending_->timer);
        pending_.reset();
        changing_ = false;
    }
    if (current_ == name) current_.clear();
    log(name, "destroy");
    s->destroy();
    if (s->view) s->view->removeSelf();
    // A scene may remove itself from one of its own handlers: free it a frame later.
    removed_.push_back(std::move(s));
    eng_.timers.performWithDelay(0, [this] { removed_.clear(); });
}

}  // namespace engine
