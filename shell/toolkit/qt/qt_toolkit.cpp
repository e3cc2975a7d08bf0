/*
 * Implements the Qt side of the toolkit: menus built from XML files, a tray icon, a raw-input
 * filter on one window, timers, fonts, file dialogs, and a queue that hands work from any thread
 * to the window thread. The menus report clicks to their owning window as "menu" notifications.
 * post() only queues work. send() runs the work at once on the window thread, and from other
 * threads waits until runQueued() has run it. A single queued runQueued call serves all work added
 * before it drains, which the wakePending flag tracks. The global g_toolkit links menus, trays and
 * skin lookups to the one live toolkit, and the menus and windows lists let text and font changes
 * reach every open menu and control.
 */
#include "shell/toolkit/qt/qt_toolkit.h"
#include "shell/toolkit/qt/qt_internal.h"

#include "platform/program_paths.h"
#include "platform/trace.h"
#include "shell/toolkit/attributes.h"
#include "shell/toolkit/blocking_call.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWindow>
#include <QXmlStreamReader>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace quasar::ui::qt {

namespace {
// Set by the QtToolkit constructor and cleared by its destructor. The QtMenu constructor and
// QtTray::setIcon dereference it without a check, so they need a live toolkit.
QtToolkit* g_toolkit = nullptr;

// Each byte goes through unsigned char first, so bytes above 127 never reach tolower as negative
// values.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Turns every backslash into a forward slash, so paths written with backslashes join the
// '/'-terminated skin folder: "img\a.png" becomes "img/a.png".
std::string slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}
} // namespace

// Null before any QtToolkit is built and after it is destroyed.
QtToolkit* toolkit() {
    return g_toolkit;
}

// ---- menus --------------------------------------------------------------------------------------

class QtMenu final : public Menu {
public:
    // Joins the toolkit's menus list so reloadTexts reaches this menu. With an owner, the QMenu is
    // parented to the owner's top widget.
    explicit QtMenu(QtWindow* owner) : owner_(owner) {
        menu_ = new QMenu(owner ? owner->top() : nullptr);
        g_toolkit->menus.push_back(this);
    }
    // If the QMenu's parent widget already destroyed it, the QPointer reads null and the delete
    // does nothing.
    ~QtMenu() override {
        if (g_toolkit) std::erase(g_toolkit->menus, this);
        delete menu_.data();
    }

    // Fails when the file cannot be opened, when the root element is not <Menu>, or when the XML
    // is malformed. Actions are wired only after a complete parse, so each leaf gets exactly one
    // connection.
    bool load(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return false;
        QXmlStreamReader xml(&f);
        if (!xml.readNextStartElement() || xml.name() != QLatin1String("Menu")) return false;
        parseElements(xml, menu_);
        if (xml.hasError()) return false;
        wireActions(menu_);
        return true;
    }

    // The coordinates are global screen coordinates, as QMenu::popup takes them.
    void popup(int x, int y) override {
        if (menu_) menu_->popup(QPoint(x, y));
    }
    void popupAtCursor() override { popup(QCursor::pos().x(), QCursor::pos().y()); }
    QMenu* qmenu() const { return menu_; }
    void close() override {
        if (menu_) menu_->hide();
    }
    bool isOpen() const override { return menu_ && menu_->isVisible(); }

    // Names of leaf items only, depth first in menu order. Sub-menu entries themselves are left
    // out.
    std::vector<std::string> itemNames() const override {
        std::vector<std::string> out;
        collect(menu_, out);
        return out;
    }

    // The name matches case-insensitively, and the first leaf found depth first wins. Triggering
    // it sends the same "menu" notification a click would, through the connection made by
    // wireActions.
    bool choose(const std::string& itemName) override {
        QAction* a = find(menu_, qs(itemName));
        if (!a) return false;
        a->trigger();
        return true;
    }

    // Only actions loaded with a textkey change. Literal texts stay as they are.
    void reloadTexts() { retranslate(menu_); }

private:
    // <MenuElement name=".." textkey=".." text=".."/>; an element holding elements is a sub-menu.
    void parseElements(QXmlStreamReader& xml, QMenu* into) {
        // Each element is parsed as a possible sub-menu first. readNextStartElement returns false
        // at the element's end tag, so each recursive call returns once its element's children
        // have been read. Elements other than MenuElement are skipped together with everything
        // inside them.
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("MenuElement")) {
                xml.skipCurrentElement();
                continue;
            }
            auto attrs = xml.attributes();
            QString name = attrs.value(QLatin1String("name")).toString();
            QString key = attrs.value(QLatin1String("textkey")).toString();
            QString text = attrs.value(QLatin1String("text")).toString();
            // Only the exact value "false" hides the item. An absent or different value leaves it
            // visible.
            bool hidden = attrs.value(QLatin1String("visible")) == QLatin1String("false");
            auto* sub = new QMenu(into);
            parseElements(xml, sub);
            QAction* act;
            // An element with no MenuElement children leaves its sub-menu empty, so that sub-menu
            // is deleted and a plain action takes its place. An element with children becomes a
            // sub-menu entry.
            if (sub->actions().isEmpty()) {
                delete sub;
                act = into->addAction(QString());
            } else {
                act = into->addMenu(sub);
            }
            act->setObjectName(name);
            act->setProperty("textkey", key);
            // A textkey wins over a literal text and is translated at load time. The key is kept
            // in a property so that retranslate can redo it.
            act->setText(key.isEmpty() ? text : qs(g_toolkit->translate(ss(key))));
            if (hidden) act->setVisible(false);
        }
    }

    // Only leaves are connected. Each connection uses menu_ as its context, so it ends when the
    // QMenu is destroyed.
    void wireActions(QMenu* m) {
        for (QAction* a : m->actions()) {
            if (a->menu()) {
                wireActions(a->menu());
                continue;
            }
            // Through the QPointer, a click after the window is gone does nothing. The name is
            // captured at wiring time.
            QPointer<QtWindow> owner(owner_);
            QString name = a->objectName();
            QObject::connect(a, &QAction::triggered, menu_, [owner, name] {
                if (!owner) return;
                Notification n;
                n.type = "menu";
                n.item = ss(name);
                owner->sendNotify(n);
            });
        }
    }
    static void collect(QMenu* m, std::vector<std::string>& out) {
        if (!m) return;
        for (QAction* a : m->actions()) {
            if (a->menu())
                collect(a->menu(), out);
            else
                out.push_back(ss(a->objectName()));
        }
    }
    // Depth-first search. A null menu or no match gives nullptr.
    static QAction* find(QMenu* m, const QString& name) {
        if (!m) return nullptr;
        for (QAction* a : m->actions()) {
            if (a->menu()) {
                if (QAction* f = find(a->menu(), name)) return f;
            } else if (a->objectName().compare(name, Qt::CaseInsensitive) == 0) {
                return a;
            }
        }
        return nullptr;
    }
    // Sub-menu entries carry a textkey too, so their titles are retranslated along with the
    // leaves.
    static void retranslate(QMenu* m) {
        if (!m) return;
        for (QAction* a : m->actions()) {
            QString key = a->property("textkey").toString();
            if (!key.isEmpty()) a->setText(qs(g_toolkit->translate(ss(key))));
            if (a->menu()) retranslate(a->menu());
        }
    }

    // Both are guarded pointers: the window can go first, and the QMenu can be destroyed by its
    // parent widget, so every use checks menu_.
    QPointer<QtWindow> owner_;
    QPointer<QMenu> menu_;
};

// ---- tray icon ----------------------------------------------------------------------------------

class QtTray final : public TrayIcon {
public:
    // A single click reports LeftClick. Context reports RightClick only when no context menu is
    // set, because with one Qt shows the menu itself. Middle clicks are not reported. Using tray_
    // as the connection context ends the connection when this object is destroyed.
    QtTray(const QString& icon, const QString& tip) {
        tray_.setIcon(QIcon(icon));
        tray_.setToolTip(tip);
        QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_,
                         [this](QSystemTrayIcon::ActivationReason r) {
                             if (!handler_) return;
                             if (r == QSystemTrayIcon::Trigger)
                                 handler_(Event::LeftClick);
                             else if (r == QSystemTrayIcon::Context && !tray_.contextMenu())
                                 handler_(Event::RightClick);
                             else if (r == QSystemTrayIcon::DoubleClick)
                                 handler_(Event::DoubleClick);
                         });
    }
    void show() override { tray_.show(); }
    void hide() override { tray_.hide(); }
    void setToolTip(const std::string& text) override { tray_.setToolTip(qs(text)); }
    // A path that does not start with '/' is taken as relative to the current skin folder.
    void setIcon(const std::string& file) override {
        QString path = qs(file);
        if (!path.startsWith(QLatin1Char('/'))) path = qs(g_toolkit->skinFolder()) + path;
        tray_.setIcon(QIcon(path));
    }
    void setHandler(std::function<void(Event)> handler) override { handler_ = std::move(handler); }
    // A null menu or a non-Qt menu clears the context menu. The tray only points at the QMenu and
    // does not own it.
    void setMenu(Menu* menu) override {
        auto* m = dynamic_cast<QtMenu*>(menu);
        tray_.setContextMenu(m ? m->qmenu() : nullptr);
    }
    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

private:
    QSystemTrayIcon tray_;
    std::function<void(Event)> handler_;
};

// ---- toolkit ------------------------------------------------------------------------------------

// The raw input of one window: a filter on its native window sees every key and mouse button
// event the window system delivers, once, before the widgets do.
class InputGrab : public QObject {
public:
    // winId() creates the native window, so windowHandle() is non-null afterwards. If it is still
    // null, valid() is false and grabInput discards this grab.
    InputGrab(QWidget* top, RawInputReceiver* receiver) : top_(top), receiver_(receiver) {
        top->winId(); // the native window must exist to be filtered
        handle_ = top->windowHandle();
        if (handle_) handle_->installEventFilter(this);
        // Keys reach the window even while another of its controls (or, where the desktop
        // allows, another program) would have the focus.
        top->grabKeyboard();
    }
    // The keyboard is released only while this widget still holds the grab.
    ~InputGrab() override {
        if (handle_) handle_->removeEventFilter(this);
        if (top_ && QWidget::keyboardGrabber() == top_) top_->releaseKeyboard();
    }
    bool valid() const { return handle_ != nullptr; }
    QWidget* top() const { return top_; }
    RawInputReceiver* receiver() const { return receiver_; }

protected:
    // Only events for the native window itself are handled. For keys, the receiver's answer
    // decides whether the event is consumed. Mouse buttons always pass on to the widgets after
    // being reported, and buttons outside the five mapped ones are not reported.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != handle_) return false;
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* k = static_cast<QKeyEvent*>(e);
            RawKeyEvent raw;
            raw.down = e->type() == QEvent::KeyPress;
            raw.autoRepeat = k->isAutoRepeat();
            raw.nativeScanCode = k->nativeScanCode();
            raw.nativeVirtualKey = k->nativeVirtualKey();
            raw.timeMs = k->timestamp();
            return receiver_->rawKey(raw);
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(e);
            RawMouseEvent raw;
            raw.down = e->type() == QEvent::MouseButtonPress;
            switch (m->button()) {
            case Qt::LeftButton:
                raw.button = RawMouseButton::Left;
                break;
            case Qt::RightButton:
                raw.button = RawMouseButton::Right;
                break;
            case Qt::MiddleButton:
                raw.button = RawMouseButton::Middle;
                break;
            case Qt::BackButton:
                raw.button = RawMouseButton::Back;
                break;
            case Qt::ForwardButton:
                raw.button = RawMouseButton::Forward;
                break;
            default:
                return false;
            }
            // Global screen coordinates, independent of where the window sits.
            const QPoint at = m->globalPosition().toPoint();
            raw.screenX = at.x();
            raw.screenY = at.y();
            raw.timeMs = m->timestamp();
            receiver_->rawMouse(raw);
            return false;
        }
        default:
            return false;
        }
    }

private:
    // top_ and handle_ are guarded against destruction. receiver_ is a plain pointer used on every
    // filtered event for as long as the grab lives.
    QPointer<QWidget> top_;
    QPointer<QWindow> handle_;
    RawInputReceiver* receiver_;
};

// The mutex guards queue, ended, destroyed and wakePending. timerOwner parents every timer and is
// the context of the screen connections, so those go away with the State.
struct QtToolkit::State {
    std::unique_ptr<QApplication> app;
    std::mutex mutex;
    WorkQueue queue;
    bool ended = false;     // no loop runs: sends are refused
    bool destroyed = false; // posts are refused
    // True from the moment a runQueued call is queued until it swaps the queue out, so many posts
    // share one wake.
    bool wakePending = false;
    // One QTimer for each (receiver, id) pair, kept after a stop so it can be reused.
    std::map<std::pair<NotifyReceiver*, int>, QTimer*> timers;
    QObject timerOwner;
};

// Reuses a QApplication that already exists. With quit-on-last-window turned off, closing windows
// never ends runLoop; quit() ends it. systemFace_ is kept as the fallback for applyFontFace.
QtToolkit::QtToolkit(int& argc, char** argv) : state_(std::make_unique<State>()) {
    g_toolkit = this;
    if (QApplication::instance() == nullptr)
        state_->app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    face_ = systemFace_ = QApplication::font().family();
    setSkinFolder(quasar::skinFolder());
    // Screen changes reach the program as one call each.
    QObject* ctx = &state_->timerOwner;
    // Each screen's geometry changes are watched. Screens added later are watched from their
    // screenAdded signal.
    auto watch = [this, ctx](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, ctx, [this] { displayChanged(); });
    };
    for (QScreen* s : QGuiApplication::screens())
        watch(s);
    QObject::connect(qApp, &QGuiApplication::screenAdded, ctx, [this, watch](QScreen* s) {
        watch(s);
        displayChanged();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, ctx, [this] { displayChanged(); });
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, ctx,
                     [this] { displayChanged(); });
}

// Both flags are set under the lock before the queue is taken, so no post or send can slip in
// afterwards. Dropped work is destroyed after the lock is released. Timers are deleted directly.
QtToolkit::~QtToolkit() {
    WorkQueue dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
        state_->destroyed = true;
        dropped.swap(state_->queue);
    }
    dropped.clear();
    for (auto& [key, t] : state_->timers)
        delete t;
    state_->timers.clear();
    g_toolkit = nullptr;
}

// The folder is normalised to end with '/': "C:\skin" becomes "C:/skin/". The index is rebuilt
// from res.xml File entries keyed by lower-cased name. Entries with an empty name or path are
// skipped, and a later duplicate replaces an earlier one. Without res.xml the index stays empty,
// and on an XML error the entries read before it are kept. Without a style.qss the previous style
// sheet stays.
void QtToolkit::setSkinFolder(const std::string& folder) {
    skin_ = slashes(folder);
    if (!skin_.empty() && skin_.back() != '/') skin_ += '/';
    resIndex_.clear();
    QFile res(qs(skin_ + "res.xml"));
    if (res.open(QIODevice::ReadOnly)) {
        QXmlStreamReader xml(&res);
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement &&
                xml.name() == QLatin1String("File")) {
                auto a = xml.attributes();
                std::string name = ss(a.value(QLatin1String("name")).toString());
                std::string path = slashes(ss(a.value(QLatin1String("path")).toString()));
                if (!name.empty() && !path.empty()) resIndex_[lower(name)] = path;
            }
        }
        if (xml.hasError())
            trace::printf("toolkit: res.xml unreadable: %s\n", ss(xml.errorString()).c_str());
    }
    QFile qss(qs(skin_ + "style.qss"));
    if (qss.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
}

// The lookup ignores case, and a name not in the index is used as a path itself. For example,
// "Main.xml" indexed as "layouts/main.xml" gives skin_ + "layouts/main.xml". A result starting
// with '/' is returned unchanged.
std::string QtToolkit::resolveLayout(const std::string& layout) const {
    auto it = resIndex_.find(lower(layout));
    std::string rel = it != resIndex_.end() ? it->second : slashes(layout);
    if (!rel.empty() && rel.front() == '/') return rel;
    return skin_ + rel;
}

std::unique_ptr<Window> QtToolkit::createWindow(const std::string& layout,
                                                const WindowOptions& options) {
    QWidget* top = loadLayoutWidget(layout, nullptr);
    // A layout that fails to load gives no window.
    if (!top) return nullptr;
    return std::make_unique<QtWindow>(top, options);
}

// A null owner or a non-Qt owner gives an unparented menu. On a load failure the menu is destroyed
// here, and its destructor takes it off the menus list.
std::unique_ptr<Menu> QtToolkit::createMenu(const std::string& menuFile, Window* owner) {
    auto* qw = dynamic_cast<QtWindow*>(owner);
    auto menu = std::make_unique<QtMenu>(qw);
    if (!menu->load(qs(resolveLayout(menuFile)))) {
        trace::printf("toolkit: menu unreadable %s\n", menuFile.c_str());
        return nullptr;
    }
    return menu;
}

std::unique_ptr<TrayIcon> QtToolkit::createTrayIcon(const std::string& iconFile,
                                                    const std::string& toolTip) {
    QString path = qs(iconFile);
    // Resolved the same way as QtTray::setIcon: paths not starting with '/' are relative to the
    // skin folder.
    if (!path.startsWith(QLatin1Char('/'))) path = qs(skin_) + path;
    return std::make_unique<QtTray>(path, qs(toolTip));
}

// Sends are accepted while the loop runs. ended is set in the same lock that takes the sent work,
// so no send can queue between the two and be left waiting.
int QtToolkit::runLoop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->ended = false;
    }
    int code = QApplication::exec();
    WorkQueue dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
        dropped = takeSentWork(state_->queue);
    }
    dropped.clear(); // wakes senders whose work will not run
    return code;
}

// Queued onto qApp, so exit runs on the window thread even when quit is called from another
// thread.
void QtToolkit::quit(int code) {
    QMetaObject::invokeMethod(
        qApp, [code] { QApplication::exit(code); }, Qt::QueuedConnection);
}

bool QtToolkit::isWindowThread() const {
    return QThread::currentThread() == qApp->thread();
}

// Refused only after destruction. Work posted while no loop runs stays queued until runLoop or
// processEvents drains it. Only the first post since the last drain queues a runQueued call.
void QtToolkit::post(std::function<void()> fn) {
    if (!fn) return;
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->destroyed) return;
        state_->queue.push_back({std::move(fn), false});
        wake = !state_->wakePending;
        state_->wakePending = true;
    }
    if (wake)
        QMetaObject::invokeMethod(
            qApp, [this] { runQueued(); }, Qt::QueuedConnection);
}

// On the window thread the work runs inline, since waiting for the loop there would never end.
// Elsewhere it is refused with false once the loop has ended. Otherwise it blocks until the queued
// job has run or been dropped, and returns what call.wait() reports.
bool QtToolkit::send(std::function<void()> fn) {
    if (!fn) return false;
    if (isWindowThread()) {
        fn();
        return true;
    }
    BlockingCall call(std::move(fn));
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended) return false;
        state_->queue.push_back({call.takeJob(), true});
        wake = !state_->wakePending;
        state_->wakePending = true;
    }
    if (wake)
        QMetaObject::invokeMethod(
            qApp, [this] { runQueued(); }, Qt::QueuedConnection);
    return call.wait();
}

// Drains the work queue first, so queued work runs even without a loop, and then delivers posted
// and pending events.
void QtToolkit::processEvents() {
    runQueued();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The queue is swapped out under the lock and run without it, so the work may itself post or send.
// New items land in the fresh queue, and because wakePending was reset they queue a new wake.
// Items run in the order they were queued.
void QtToolkit::runQueued() {
    WorkQueue work;
    {
        std::lock_guard lock(state_->mutex);
        work.swap(state_->queue);
        state_->wakePending = false;
    }
    while (!work.empty()) {
        auto item = std::move(work.front());
        work.pop_front();
        item.fn();
    }
}

// A null receiver is ignored. The map slot is created null on first use and filled once, and later
// calls restart the same timer with the new interval. ms is raised to at least 1, so 0 or a
// negative value fires every millisecond. The receiver is captured as a plain pointer, so
// killTimers for it has to run before it is destroyed.
void QtToolkit::setTimer(NotifyReceiver* receiver, int id, int ms) {
    if (!receiver) return;
    QTimer*& t = state_->timers[{receiver, id}];
    if (!t) {
        t = new QTimer(&state_->timerOwner);
        QObject::connect(t, &QTimer::timeout, t, [receiver, id] {
            Notification n;
            n.type = "timer";
            n.wParam = id;
            receiver->notify(n);
        });
    }
    t->start(std::max(1, ms));
}

void QtToolkit::killTimer(NotifyReceiver* receiver, int id) {
    // Stopped, and kept for the receiver's next start of the same timer: a frame timer is
    // killed and set again every frame.
    auto it = state_->timers.find({receiver, id});
    if (it != state_->timers.end()) it->second->stop();
}

// deleteLater rather than delete, so a call made from one of these timers' own timeout handlers
// does not destroy the timer that is emitting.
void QtToolkit::killTimers(NotifyReceiver* receiver) {
    for (auto it = state_->timers.begin(); it != state_->timers.end();) {
        if (it->first.first == receiver) {
            it->second->stop();
            it->second->deleteLater();
            it = state_->timers.erase(it);
        } else {
            ++it;
        }
    }
}

// Windows whose top widget is gone are skipped.
void QtToolkit::reloadTexts() {
    for (QtWindow* w : windows)
        if (w->top())
            forEachControlWidget(w->top(), [](QWidget* x) { controlFor(x)->reloadTexts(); });
    for (QtMenu* m : menus)
        m->reloadTexts();
}

bool QtToolkit::loadFont(const std::string& path) {
    return QFontDatabase::addApplicationFont(qs(path)) >= 0;
}

// The face is always the current face_. Size, bold and underline come from the font spec for the
// id.
QFont QtToolkit::fontFor(int fontId) const {
    FontSpec fontStyle = fontSpecForId(fontId);
    QFont f(face_);
    f.setPixelSize(fontStyle.pixelSize);
    f.setBold(fontStyle.bold);
    f.setUnderline(fontStyle.underline);
    return f;
}

// The application font changes for everything. Controls with their own font id (id >= 0) are set
// again, so they keep their pixel size and style on the new face.
void QtToolkit::applyFontFace(const std::string& face) {
    face_ = qs(face);
    if (!QFontDatabase::hasFamily(face_)) {
        // Not installed and not loaded from the skin: the desktop's face rather than whatever
        // the font matcher would substitute.
        trace::printf("toolkit: font face %s missing, the system font is used\n", face.c_str());
        face_ = systemFace_;
    }
    QFont base = QApplication::font();
    base.setFamily(face_);
    QApplication::setFont(base);
    for (QtWindow* w : windows)
        if (w->top())
            forEachControlWidget(w->top(), [this](QWidget* x) {
                int id = controlFor(x)->skin().fontId;
                if (id >= 0) x->setFont(fontFor(id));
            });
}

// Both values are 0 when there is no primary screen.
void QtToolkit::screenSize(int& width, int& height) const {
    QScreen* s = QGuiApplication::primaryScreen();
    width = s ? s->geometry().width() : 0;
    height = s ? s->geometry().height() : 0;
}

void QtToolkit::cursorPos(int& x, int& y) const {
    QPoint p = QCursor::pos();
    x = p.x();
    y = p.y();
}

// QFileDialog returns an empty string when the dialog is cancelled, so the result is empty then.
std::string QtToolkit::chooseOpenFile(Window* owner, const std::string& filter) {
    auto* qw = dynamic_cast<QtWindow*>(owner);
    return ss(
        QFileDialog::getOpenFileName(qw ? qw->top() : nullptr, QString(), QString(), qs(filter)));
}

std::string QtToolkit::chooseSaveFile(Window* owner, const std::string& filter,
                                      const std::string& suggestedName) {
    auto* qw = dynamic_cast<QtWindow*>(owner);
    return ss(QFileDialog::getSaveFileName(qw ? qw->top() : nullptr, QString(), qs(suggestedName),
                                           qs(filter)));
}

// Any earlier grab is dropped first, so a failed call leaves no grab at all.
bool QtToolkit::grabInput(Window* window, RawInputReceiver* receiver) {
    grab_.reset();
    auto* qw = dynamic_cast<QtWindow*>(window);
    if (!qw || !qw->top() || !receiver) return false;
    auto grab = std::make_unique<InputGrab>(qw->top(), receiver);
    if (!grab->valid()) return false;
    grab_ = std::move(grab);
    return true;
}

// Does nothing when another receiver holds the grab.
void QtToolkit::releaseInput(RawInputReceiver* receiver) {
    if (grab_ && grab_->receiver() == receiver) grab_.reset();
}

RawInputReceiver* QtToolkit::inputReceiver() const {
    return grab_ ? grab_->receiver() : nullptr;
}

// Drops the grab when its window is the one going away.
void QtToolkit::windowGone(QWidget* top) {
    if (grab_ && grab_->top() == top) grab_.reset();
}

} // namespace quasar::ui::qt

namespace quasar::ui {

// The only place a QtToolkit is made for callers outside this namespace.
std::unique_ptr<Toolkit> createQtToolkit(int& argc, char** argv) {
    return std::make_unique<qt::QtToolkit>(argc, argv);
}

} // namespace quasar::ui
