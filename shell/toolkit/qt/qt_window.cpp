/*
 * Builds Qt widget trees from layout XML files and turns user activity on them into named
 * notifications for a window's receivers. Each file's bytes are rewritten so a dynamic font-id
 * property no longer clashes with QWidget's own "font". They are then loaded through a QUiLoader
 * subclass that maps custom class names to toolkit widgets, plain containers or placeholders
 * naming another layout file. Placeholders are filled after each load, with nesting capped per
 * thread. QtWindow owns a top-level widget, adopts each loaded subtree by applying layout
 * properties and connecting signals and event filters once per widget, then fans notifications out
 * to registered receivers. A shared alive flag lets deferred callbacks, modal loops and the event
 * filter notice that the window was destroyed.
 */
#include "shell/toolkit/qt/qt_internal.h"

#include "platform/trace.h"
#include "shell/toolkit/attributes.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtUiTools/QUiLoader>

#include <algorithm>

namespace quasar::ui::qt {

namespace {

// Holds the layout file a placeholder widget still has to load; fillSubLayouts clears it before
// loading, so each placeholder is filled at most once.
constexpr const char* kSubLayoutProp = "quasar_sublayout";
// Marks widgets that wire has already connected, so adopting the same subtree twice does not
// double the signal connections and the notifications they send.
constexpr const char* kWiredProp = "quasar_wired";

// Custom classes that hold another layout file.
const std::pair<const char*, const char*> kSubLayouts[] = {
    {"DeviceProfileUI", "XML/CustomControlXML/DeviceProfile.xml"},
    {"LightSetControlUI", "XML/CustomControlXML/LightControl.xml"},
    {"Voice6533SetControlUI", "XML/CustomControlXML/Voice6533Control.xml"},
    {"MagicSetControlUI", "XML/CustomControlXML/MagicControl.xml"},
    {"KeySetControlUI", "XML/CustomControlXML/KeySetControl.xml"},
    {"MacroSetControlUI", "XML/CustomControlXML/MacroControl.xml"},
    {"ShootKeySetControlUI", "XML/CustomControlXML/ShootControl.xml"},
    {"VirtualSetControlUI", "XML/CustomControlXML/VirtualSet.xml"},
    {"ComboEditContainerElement", "XML/CustomControlXML/ComboEditElementItem.xml"},
};

// Custom classes whose behaviour lives in the program's own code: plain containers here.
const char* const kContainers[] = {
    "AudioRecord",
    "DeviceProfile",
    "LightControl",
    "MagicControl",
    "Voice6533Control",
    "KeySetControl",
    "ShootControl",
    "MacroControl",
    "ZentrovaKeyboardDevice",
    "ZentrovaMouseDevice",
    "ZentrovaMousePadDevice",
    "ZentrovaZI6533Device",
    "ZentrovaUSBDevice",
    "DeviceOption",
    "MpDevicePower",
    "UpdateInfoListItem",
    "ChartView",
    "Wnd",
    "CloudShareListItem",
    "ListRow",
};

// "CSelectPanelUI" (the global factory's spelling) -> "SelectPanel".
QString canonicalClass(const QString& cls) {
    // Only names longer than three characters of the form C + uppercase letter + ... + UI are
    // rewritten; anything else, or a stripped name found in neither table, is returned unchanged
    // (e.g. "CFooUI" stays "CFooUI").
    if (cls.size() > 3 && cls.startsWith(QLatin1Char('C')) && cls.endsWith(QLatin1String("UI")) &&
        cls.at(1).isUpper()) {
        // Drops the leading C and trailing UI: "CSelectPanelUI" has 14 characters, so mid(1, 11)
        // yields "SelectPanel".
        QString inner = cls.mid(1, cls.size() - 3);
        static const char* const known[] = {
            "SelectPanel",         "DeviceKeyButton",  "CircleProgress",           "HandImgButton",
            "HandImgSelectButton", "RedioMacroButton", "ComboEditContainerElement"};
        // Matching is case-insensitive, but the table's spelling is returned, so later comparisons
        // and the stored class property use one canonical form.
        for (const char* k : known)
            if (inner.compare(QLatin1String(k), Qt::CaseInsensitive) == 0) return QLatin1String(k);
        for (const char* k : kContainers)
            if (inner.compare(QLatin1String(k), Qt::CaseInsensitive) == 0) return QLatin1String(k);
    }
    return cls;
}

// Case-insensitive equality against an ASCII literal, used for all class-name dispatch in this
// file.
bool is(const QString& a, const char* b) {
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Resolves a class in a fixed order: toolkit widgets, sub-layout placeholders, plain containers,
// classes the base QUiLoader knows, and finally an empty container with a trace line, so a load
// never fails on an unknown class.
QWidget* createWith(QUiLoader* base, const QString& requested, QWidget* parent,
                    const QString& name) {
    QString cls = canonicalClass(requested);
    QWidget* w = nullptr;
    if (is(cls, "SelectPanel"))
        w = new SelectPanelWidget(parent);
    else if (is(cls, "DeviceKeyButton"))
        w = new KeyButtonWidget(parent);
    else if (is(cls, "CircleProgress"))
        w = new CircleProgressWidget(parent);
    else if (is(cls, "HandImgButton") || is(cls, "RedioMacroButton")) {
        // RedioMacroButton becomes an ordinary push button; HandImgButton is the same button with
        // a hand cursor added.
        w = new QPushButton(parent);
        if (is(cls, "HandImgButton")) w->setCursor(Qt::PointingHandCursor);
    } else if (is(cls, "HandImgSelectButton")) {
        auto* b = new QPushButton(parent);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        w = b;
    } else if (is(cls, "ColorPalette") || is(cls, "Palette"))
        w = new PaletteWidget(parent);
    if (!w) {
        // Placeholder names are distinct, so at most one matches; the widget stays empty until
        // fillSubLayouts reads the file stored in its property.
        for (auto& [n, file] : kSubLayouts)
            if (is(cls, n)) {
                w = new QWidget(parent);
                w->setProperty(kSubLayoutProp, QLatin1String(file));
            }
    }
    if (!w) {
        for (const char* k : kContainers)
            if (is(cls, k)) w = new QWidget(parent);
        // ListRow gets a horizontal layout so cards appended later line up side by side.
        if (w && is(cls, "ListRow")) new QHBoxLayout(w);
    }
    if (!w && base) {
        // Captured once, from the first loader to reach this line, for the life of the process.
        // The qualified QUiLoader::createWidget call bypasses Loader's override, which would
        // otherwise send it straight back into createWith.
        static const QStringList known = base->availableWidgets();
        if (known.contains(cls)) w = base->QUiLoader::createWidget(cls, parent, name);
    }
    // Unknown classes still yield a container, so their children load and the rest of the layout
    // stays usable.
    if (!w) {
        trace::printf("toolkit: unknown control class %s (%s), made a plain container\n",
                      ss(cls).c_str(), ss(name).c_str());
        w = new QWidget(parent);
    }
    // Every path ends here, so each created widget carries its object name and canonical class.
    w->setObjectName(name);
    w->setProperty(kClassProp, cls);
    return w;
}

// Sends every widget the XML names through createWith, so file loads and createWidgetOfClass
// resolve classes the same way.
class Loader : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        return createWith(this, className, parent, name);
    }
};

// Function-local static, created on first use and kept for the life of the process.
QUiLoader& sharedLoader() {
    static Loader loader;
    return loader;
}

// Our font ids share the name of QWidget's own "font" property; keep them apart before loading.
QByteArray prepareXml(QByteArray xml) {
    // Only dynamic properties (stdset="0") are renamed, in either attribute order, and the
    // captured whitespace is put back: <property name="font" stdset="0"> becomes <property
    // name="fontid" stdset="0">. QWidget's standard font property is left alone.
    static const QRegularExpression a(
        QStringLiteral(R"(<property(\s+)name="font"(\s+)stdset="0")"));
    static const QRegularExpression b(
        QStringLiteral(R"(<property(\s+)stdset="0"(\s+)name="font")"));
    QString s = QString::fromUtf8(xml);
    s.replace(a, QStringLiteral(R"(<property\1name="fontid"\2stdset="0")"));
    s.replace(b, QStringLiteral(R"(<property\1stdset="0"\2name="fontid")"));
    return s.toUtf8();
}

// Counts loads in progress on this thread. Nested loads run inside fillSubLayouts while the count
// is raised, so a layout that includes itself stops at the depth limit.
thread_local int g_loadDepth = 0;

// Gathers every placeholder first and loads afterwards, so the tree is not walked while it gains
// children. QPointer skips placeholders deleted by an earlier load in the same pass.
void fillSubLayouts(QWidget* top) {
    std::vector<QPointer<QWidget>> pending;
    std::function<void(QWidget*)> collect = [&](QWidget* w) {
        if (w->property(kSubLayoutProp).isValid()) pending.push_back(w);
        for (QWidget* c : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            collect(c);
    };
    collect(top);
    for (auto& w : pending) {
        if (!w) continue;
        QString file = w->property(kSubLayoutProp).toString();
        // Cleared before loading, so a file that fails to load is not tried again on a later pass.
        w->setProperty(kSubLayoutProp, QVariant());
        // The nested call fills placeholders inside its own content, so each level handles only
        // its direct placeholders.
        QWidget* content = loadLayoutWidget(ss(file), w);
        if (!content) continue;
        // Zero margins and spacing let the loaded content fill the placeholder exactly.
        if (!w->layout()) {
            auto* l = new QVBoxLayout(w);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(0);
        }
        w->layout()->addWidget(content);
    }
}

} // namespace

// Uses the shared loader so widgets made in code map class names exactly like those read from
// layout files.
QWidget* createWidgetOfClass(const QString& className, QWidget* parent, const QString& name) {
    return createWith(&sharedLoader(), className, parent, name);
}

// Returns nullptr and writes a trace line when there is no toolkit, the nesting is too deep, the
// file cannot be opened, or the loader rejects it. A call is refused once nine loads are already
// in progress on this thread.
QWidget* loadLayoutWidget(const std::string& layout, QWidget* parent) {
    QtToolkit* tk = toolkit();
    if (!tk) return nullptr;
    if (g_loadDepth > 8) {
        trace::printf("toolkit: layouts nested too deep at %s\n", layout.c_str());
        return nullptr;
    }
    QString path = qs(tk->resolveLayout(layout));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        trace::printf("toolkit: layout missing %s\n", ss(path).c_str());
        return nullptr;
    }
    QByteArray xml = prepareXml(f.readAll());
    // The loader reads from a QIODevice, so the rewritten bytes are wrapped in a buffer; both are
    // locals and outlive the load.
    QBuffer buf(&xml);
    buf.open(QIODevice::ReadOnly);
    // A fresh loader per file, with the skin folder as working directory so relative resource
    // paths inside the XML resolve against it.
    Loader loader;
    loader.setWorkingDirectory(QDir(qs(tk->skinFolder())));
    // The count wraps both the load and fillSubLayouts, since nested loads happen inside the
    // latter.
    ++g_loadDepth;
    QWidget* w = loader.load(&buf, parent);
    if (w) fillSubLayouts(w);
    --g_loadDepth;
    if (!w)
        trace::printf("toolkit: layout unreadable %s: %s\n", ss(path).c_str(),
                      ss(loader.errorString()).c_str());
    return w;
}

// ---- window -------------------------------------------------------------------------------------

QtWindow::QtWindow(QWidget* top, const WindowOptions& options) : top_(top), options_(options) {
    // Stores this window on its top widget, so code holding only a widget can get back to the
    // window.
    top->setProperty(kWindowProp, QVariant::fromValue<QObject*>(this));
    // Owned windows become dialogs parented to the owner's top widget; an owner that is not a
    // QtWindow leaves the dialog without a parent.
    Qt::WindowFlags flags = options.owner ? Qt::Dialog : Qt::Window;
    if (options.frameless) flags |= Qt::FramelessWindowHint;
    if (options.toolWindow) flags |= Qt::Tool;
    auto* owner = dynamic_cast<QtWindow*>(options.owner);
    top->setParent(owner ? owner->top() : nullptr, flags);
    if (!options.title.empty()) top->setWindowTitle(qs(options.title));
    if (options.width > 0 && options.height > 0) top->resize(options.width, options.height);
    // The filter on the top widget is what reports close, resize and activation for the whole
    // window.
    top->installEventFilter(this);
    adopt(top);
    if (QtToolkit* tk = toolkit()) tk->windows.push_back(this);
    // The copied alive flag lets the deferred lambda detect destruction. Firing after a zero-delay
    // timer means receivers added right after construction still get "windowinit".
    auto alive = alive_;
    QTimer::singleShot(0, this, [this, alive] {
        if (*alive && top_) sendNotify(root(), "windowinit", 0, 0);
    });
}

// The flag is cleared first so pending lambdas and eventFilter ignore teardown events. A running
// modal loop is told to exit, and runModal then returns without touching members. The top widget
// is deleted last.
QtWindow::~QtWindow() {
    *alive_ = false;
    receivers_.clear();
    if (QtToolkit* tk = toolkit()) std::erase(tk->windows, this);
    if (modalLoop_) modalLoop_->exit(0);
    delete top_.data();
}

// Both lookups return nullptr once the top widget is gone.
Control* QtWindow::root() {
    return top_ ? controlFor(top_) : nullptr;
}

Control* QtWindow::findControl(std::string_view name) {
    return top_ ? controlFor(top_)->findSubControl(name) : nullptr;
}

Control* QtWindow::findSubControl(Control* parent, std::string_view name) {
    return parent ? parent->findSubControl(name) : nullptr;
}

// Replaces the container's content with a loaded layout and returns the container, or nullptr if
// it belongs to another window or the load fails. An empty scroll area takes the content directly,
// while stacked and tab widgets gain a new page instead of losing old ones.
Control* QtWindow::loadLayoutInto(Control* container, const std::string& layout) {
    auto* qc = dynamic_cast<QtControl*>(container);
    if (!qc || windowOf(qc->widget()) != this) return nullptr;
    QWidget* target = qc->widget();
    if (auto* sa = qobject_cast<QScrollArea*>(target)) {
        if (!sa->widget()) {
            QWidget* content = loadLayoutWidget(layout, nullptr);
            if (!content) return nullptr;
            sa->setWidget(content);
            adopt(content);
            return container;
        }
        target = sa->widget();
    }
    // Item views and combo boxes cannot hold a loaded layout, so they are refused.
    if (qobject_cast<QListWidget*>(target) || qobject_cast<QComboBox*>(target)) return nullptr;
    if (auto* st = qobject_cast<QStackedWidget*>(target)) {
        QWidget* content = loadLayoutWidget(layout, nullptr);
        if (!content) return nullptr;
        st->addWidget(content);
        adopt(content);
        return container;
    }
    if (auto* tw = qobject_cast<QTabWidget*>(target)) {
        QWidget* content = loadLayoutWidget(layout, nullptr);
        if (!content) return nullptr;
        tw->addTab(content, QString());
        adopt(content);
        return container;
    }
    // Read the file before dropping what the container holds, so a bad file changes nothing.
    QWidget* content = loadLayoutWidget(layout, nullptr);
    if (!content) return nullptr;
    for (QWidget* old : controlChildren(target))
        retire(old);
    if (!target->layout()) {
        auto* l = new QVBoxLayout(target);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
    }
    // Reparenting hides a widget in Qt, so the content is shown explicitly after it joins the
    // layout.
    content->setParent(target);
    target->layout()->addWidget(content);
    content->show();
    adopt(content);
    updateRowSizes(content);
    return container;
}

// Adds a layout's content beside what the container already holds and returns the new content's
// control. The file is loaded before any scroll-area holder is made, so a failed load leaves the
// container untouched.
Control* QtWindow::appendLayoutInto(Control* container, const std::string& layout) {
    auto* qc = dynamic_cast<QtControl*>(container);
    if (!qc || windowOf(qc->widget()) != this) return nullptr;
    QWidget* target = qc->widget();
    if (qobject_cast<QListWidget*>(target) || qobject_cast<QComboBox*>(target)) return nullptr;
    QWidget* content = loadLayoutWidget(layout, nullptr);
    if (!content) return nullptr;
    if (auto* sa = qobject_cast<QScrollArea*>(target)) {
        if (!sa->widget()) {
            // The first card becomes the scrolled content's only child.
            auto* holder = new QWidget();
            // The holder's vertical layout makes later appends go through the box-layout branch,
            // stacking cards top to bottom.
            holder->setProperty(kInternalProp, true);
            auto* l = new QVBoxLayout(holder);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(0);
            sa->setWidget(holder);
        }
        target = sa->widget();
    }
    if (auto* st = qobject_cast<QStackedWidget*>(target)) {
        st->addWidget(content);
    } else if (auto* tw = qobject_cast<QTabWidget*>(target)) {
        tw->addTab(content, QString());
    } else if (QLayout* l = target->layout()) {
        content->setParent(target);
        if (auto* box = qobject_cast<QBoxLayout*>(l)) {
            // Before the spacers that close the row, so the cards stay together.
            int at = box->count();
            while (at > 0 && box->itemAt(at - 1)->spacerItem())
                --at;
            box->insertWidget(at, content);
        } else if (auto* grid = qobject_cast<QGridLayout*>(l)) {
            // Grids grow downward: each card starts a new row in column 0.
            grid->addWidget(content, grid->rowCount(), 0);
        } else {
            l->addWidget(content);
        }
    } else {
        // Absolute placement: the caller moves it with setFixedPos.
        content->setParent(target);
        content->move(0, 0);
        // Sized to its hint but never below its minimum size, since no layout will size it.
        content->resize(content->sizeHint().expandedTo(content->minimumSize()));
    }
    content->show();
    adopt(content);
    updateRowSizes(content);
    return controlFor(content);
}

// Null and duplicate receivers are ignored, so each receiver gets each notification once.
void QtWindow::addNotifier(NotifyReceiver* receiver) {
    if (receiver && std::find(receivers_.begin(), receivers_.end(), receiver) == receivers_.end())
        receivers_.push_back(receiver);
}

void QtWindow::removeNotifier(NotifyReceiver* receiver) {
    std::erase(receivers_, receiver);
}

void QtWindow::sendNotify(Control* sender, const std::string& type, std::int64_t wParam,
                          std::int64_t lParam) {
    Notification n;
    n.type = type;
    n.sender = sender;
    n.wParam = wParam;
    n.lParam = lParam;
    sendNotify(n);
}

// Fills in the window and notifies receivers from a copy of the list. A receiver removed during
// dispatch is skipped, one added is first called on the next notification, and dispatch stops if a
// receiver destroyed the window.
void QtWindow::sendNotify(Notification& n) {
    n.window = this;
    auto alive = alive_;
    // A receiver may add or remove receivers (or close the window) while it is notified.
    std::vector<NotifyReceiver*> snapshot = receivers_;
    for (NotifyReceiver* r : snapshot) {
        if (!*alive) return;
        if (std::find(receivers_.begin(), receivers_.end(), r) == receivers_.end()) continue;
        r->notify(n);
    }
}

// One timer per (widget, id): calling again restarts it with the new interval, and intervals below
// 1 ms become 1. The timer is a child of the widget, so deleting the widget deletes it and nulls
// the stored QPointer.
bool QtWindow::setTimer(Control* control, int id, int ms) {
    auto* qc = dynamic_cast<QtControl*>(control);
    if (!qc) return false;
    QWidget* w = qc->widget();
    auto key = std::make_pair(w, id);
    QPointer<QTimer>& t = timers_[key];
    if (!t) {
        t = new QTimer(w);
        QPointer<QWidget> pw(w);
        connect(t.data(), &QTimer::timeout, this, [this, pw, id] {
            if (pw) sendNotify(controlFor(pw), "timer", id, 0);
        });
    }
    t->start(std::max(1, ms));
    return true;
}

void QtWindow::killTimer(Control* control, int id) {
    auto* qc = dynamic_cast<QtControl*>(control);
    if (!qc) return;
    auto it = timers_.find({qc->widget(), id});
    if (it == timers_.end()) return;
    // Deleting the timer stops it, so no further "timer" notifications arrive for this id.
    delete it->second.data();
    timers_.erase(it);
}

// With a null or non-Qt control, only entries whose timer is already gone are removed; otherwise
// the control's timers go too.
void QtWindow::killTimers(Control* control) {
    auto* qc = dynamic_cast<QtControl*>(control);
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (!it->second || (qc && it->first.first == qc->widget())) {
            delete it->second.data();
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
}

void QtWindow::setMessageHandler(MessageHandler handler) {
    messageHandler_ = std::move(handler);
}

// Returns 0 with no toolkit or handler. On the window thread the handler runs directly; otherwise
// the lambda captures result by reference and result is read once send returns.
std::int64_t QtWindow::sendMessage(unsigned msg, std::int64_t wParam, std::int64_t lParam) {
    QtToolkit* tk = toolkit();
    if (!tk) return 0;
    if (tk->isWindowThread()) return messageHandler_ ? messageHandler_(msg, wParam, lParam) : 0;
    std::int64_t result = 0;
    auto alive = alive_;
    tk->send([&, alive] {
        if (*alive && messageHandler_) result = messageHandler_(msg, wParam, lParam);
    });
    return result;
}

// Queues the call and returns at once; the alive flag is checked when it runs, so a destroyed
// window's handler is never called.
void QtWindow::postMessage(unsigned msg, std::int64_t wParam, std::int64_t lParam) {
    QtToolkit* tk = toolkit();
    if (!tk) return;
    auto alive = alive_;
    tk->post([this, alive, msg, wParam, lParam] {
        if (*alive && messageHandler_) messageHandler_(msg, wParam, lParam);
    });
}

void QtWindow::show() {
    if (top_) top_->show();
}
void QtWindow::hide() {
    if (top_) top_->hide();
}
bool QtWindow::isVisible() const {
    return top_ && top_->isVisible();
}
bool QtWindow::isMinimized() const {
    return top_ && top_->isMinimized();
}
void QtWindow::minimize() {
    if (top_) top_->showMinimized();
}
void QtWindow::maximize() {
    if (top_) top_->showMaximized();
}
void QtWindow::restore() {
    if (top_) top_->showNormal();
}
void QtWindow::bringToFront() {
    if (!top_) return;
    if (top_->isMinimized()) top_->showNormal();
    top_->show();
    top_->raise();
    top_->activateWindow();
}

// Centres over the owner's frame when the owner is visible, else over the screen's available area,
// and does nothing if that area is empty. E.g. 1920x1040 area and an 800x600 frame: centre
// (959,519) puts the top-left at (560,220).
void QtWindow::centre() {
    if (!top_) return;
    QRect area;
    if (auto* owner = dynamic_cast<QtWindow*>(options_.owner);
        owner && owner->top() && owner->isVisible())
        area = owner->top()->frameGeometry();
    else if (QScreen* s = top_->screen() ? top_->screen() : QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    if (area.isEmpty()) return;
    QRect g = top_->frameGeometry();
    g.moveCenter(area.center());
    top_->move(g.topLeft());
}

void QtWindow::move(int x, int y) {
    if (top_) top_->move(x, y);
}
void QtWindow::resize(int width, int height) {
    // Sizes are clamped to at least 1x1.
    if (top_) top_->resize(std::max(1, width), std::max(1, height));
}
int QtWindow::x() const {
    return top_ ? top_->x() : 0;
}
int QtWindow::y() const {
    return top_ ? top_->y() : 0;
}
int QtWindow::width() const {
    return top_ ? top_->width() : 0;
}
int QtWindow::height() const {
    return top_ ? top_->height() : 0;
}
void QtWindow::setTitle(const std::string& title) {
    if (top_) top_->setWindowTitle(qs(title));
}
std::string QtWindow::title() const {
    return top_ ? ss(top_->windowTitle()) : std::string();
}

void QtWindow::setIcon(const std::string& file) {
    if (!top_) return;
    QString path = qs(file);
    // Paths not starting with '/' are joined to the skin folder as-is, with no separator added.
    if (!path.startsWith(QLatin1Char('/')) && toolkit()) path = qs(toolkit()->skinFolder()) + path;
    top_->setWindowIcon(QIcon(path));
}

void QtWindow::setCloseRequestHandler(std::function<bool()> handler) {
    closeHandler_ = std::move(handler);
}

// Returns 0 if there is no top widget or a modal loop is already running for this window. Blocks
// in a nested event loop until close or destruction ends it; owned windows block only their owner,
// others the whole application.
int QtWindow::runModal() {
    if (!top_ || modalLoop_) return 0;
    top_->setWindowModality(options_.owner ? Qt::WindowModal : Qt::ApplicationModal);
    modalResult_ = 0;
    QEventLoop loop;
    modalLoop_ = &loop;
    top_->show();
    auto alive = alive_;
    loop.exec();
    // The window is gone, so no member may be touched after this point.
    if (!*alive) return 0; // destroyed while running
    modalLoop_ = nullptr;
    if (top_) {
        top_->hide();
        top_->setWindowModality(Qt::NonModal);
    }
    return modalResult_;
}

// Stores the result before ending the loop, so runModal returns it. A non-modal window is only
// hidden, not destroyed.
void QtWindow::close(int result) {
    modalResult_ = result;
    if (top_) top_->hide();
    if (modalLoop_) modalLoop_->exit(result);
}

// Returns false without a top widget, on an empty grab, or if saving fails. A hidden window is
// briefly shown off-screen so it is laid out for the grab, then restored.
bool QtWindow::renderToPng(const std::string& path) {
    if (!top_) return false;
    bool wasShown = top_->isVisible();
    if (!wasShown) {
        // Lay the window out without putting it on the screen.
        top_->setAttribute(Qt::WA_DontShowOnScreen, true);
        top_->show();
    }
    QPixmap pm = top_->grab();
    if (!wasShown) {
        top_->hide();
        top_->setAttribute(Qt::WA_DontShowOnScreen, false);
    }
    return !pm.isNull() && pm.save(qs(path), "PNG");
}

// ---- wiring ------------------------------------------------------------------------------------

void QtWindow::adopt(QWidget* w) {
    // Every control widget in the subtree gets its layout properties applied and is wired; wire
    // skips widgets it has already seen.
    forEachControlWidget(w, [this](QWidget* x) {
        controlFor(x)->applyLayoutProperties();
        wire(x);
    });
}

// Unchecks every other checked button in the window with the same "group" value. Blocking signals
// keeps these unchecks from sending notifications.
void QtWindow::clearGroup(QWidget* except, const QString& group) {
    if (!top_) return;
    forEachControlWidget(top_, [&](QWidget* x) {
        auto* b = qobject_cast<QAbstractButton*>(x);
        if (!b || b == except || !b->isChecked() || b->property("group").toString() != group)
            return;
        QSignalBlocker block(b);
        b->setChecked(false);
    });
}

void QtWindow::wire(QWidget* w) {
    if (w->property(kWiredProp).toBool()) return;
    w->setProperty(kWiredProp, true);
    w->installEventFilter(this);
    QPointer<QWidget> pw(w);

    // Non-checkable buttons send only "click". A grouped option clicked while selected arrives
    // unchecked, is silently rechecked and sends only "click". Otherwise the rest of its group is
    // cleared, then "click" and "selectchanged" (1 checked, 0 not) follow. pw is rechecked because
    // a "click" receiver may delete the button.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        connect(b, &QAbstractButton::clicked, this, [this, pw](bool checked) {
            auto* b = qobject_cast<QAbstractButton*>(pw.data());
            if (!b) return;
            QtControl* c = controlFor(b);
            if (!b->isCheckable()) {
                sendNotify(c, "click", 0, 0);
                return;
            }
            QString g = b->property("group").toString();
            if (!g.isEmpty()) {
                if (!checked) {
                    // A selected option of a group stays selected when clicked again.
                    QSignalBlocker block(b);
                    b->setChecked(true);
                    sendNotify(c, "click", 0, 0);
                    return;
                }
                clearGroup(b, g);
            }
            sendNotify(c, "click", 0, 0);
            if (pw) sendNotify(c, "selectchanged", checked ? 1 : 0, 0);
        });
    } else if (auto* s = qobject_cast<QAbstractSlider*>(w)) {
        // While dragging, each move sends "movevaluechanged" and release sends one "valuechanged".
        // Changes made while the handle is not held send "valuechanged" at once, and those during
        // a drag are held back.
        connect(s, &QAbstractSlider::sliderMoved, this, [this, pw](int v) {
            if (pw) sendNotify(controlFor(pw), "movevaluechanged", v, 0);
        });
        connect(s, &QAbstractSlider::sliderReleased, this, [this, pw] {
            if (auto* s = qobject_cast<QAbstractSlider*>(pw.data()))
                sendNotify(controlFor(s), "valuechanged", s->value(), 0);
        });
        connect(s, &QAbstractSlider::valueChanged, this, [this, pw](int v) {
            auto* s = qobject_cast<QAbstractSlider*>(pw.data());
            if (s && !s->isSliderDown()) sendNotify(controlFor(s), "valuechanged", v, 0);
        });
    } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
        // Seeded so the first "itemselect" reports the true previous index in lParam; e.g. moving
        // from 0 to 2 sends itemselect(2, 0).
        controlFor(cb)->lastIndex = cb->currentIndex();
        connect(cb, &QComboBox::currentIndexChanged, this, [this, pw](int i) {
            if (!pw) return;
            QtControl* c = controlFor(pw);
            int prev = c->lastIndex;
            c->lastIndex = i;
            sendNotify(c, "itemselect", i, prev);
        });
    } else if (auto* lw = qobject_cast<QListWidget*>(w)) {
        controlFor(lw)->lastIndex = lw->currentRow();
        connect(lw, &QListWidget::currentRowChanged, this, [this, pw](int i) {
            if (!pw) return;
            QtControl* c = controlFor(pw);
            int prev = c->lastIndex;
            c->lastIndex = i;
            sendNotify(c, "itemselect", i, prev);
        });
        // Reports the clicked item's row.
        connect(lw, &QListWidget::itemClicked, this, [this, pw](QListWidgetItem* item) {
            if (auto* l = qobject_cast<QListWidget*>(pw.data()))
                sendNotify(controlFor(l), "itemclick", l->row(item), 0);
        });
        connect(lw, &QListWidget::itemActivated, this, [this, pw](QListWidgetItem* item) {
            if (auto* l = qobject_cast<QListWidget*>(pw.data()))
                sendNotify(controlFor(l), "itemactivate", l->row(item), 0);
        });
    } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
        // textEdited fires only on user edits, so text set from code sends no "textchanged";
        // QTextEdit's textChanged below fires for both.
        connect(le, &QLineEdit::textEdited, this, [this, pw] {
            if (pw) sendNotify(controlFor(pw), "textchanged", 0, 0);
        });
        connect(le, &QLineEdit::returnPressed, this, [this, pw] {
            if (pw) sendNotify(controlFor(pw), "return", 0, 0);
        });
    } else if (auto* te = qobject_cast<QTextEdit*>(w)) {
        connect(te, &QTextEdit::textChanged, this, [this, pw] {
            if (pw) sendNotify(controlFor(pw), "textchanged", 0, 0);
        });
    } else if (auto* pal = qobject_cast<PaletteWidget*>(w)) {
        // The colour is passed as its 32-bit ARGB value widened to 64 bits.
        connect(pal, &PaletteWidget::userPicked, this, [this, pw](QColor c) {
            if (pw)
                sendNotify(controlFor(pw), "colorchanged", static_cast<std::int64_t>(c.rgba()), 0);
        });
    }
}

// Returning true stops Qt's own handling. Key buttons paint themselves, other widgets are painted
// through paintSkinned, and its result decides whether default painting still runs. Enter and
// Leave repaint only when the skin has per-state images.
bool QtWindow::eventFilter(QObject* watched, QEvent* e) {
    // A window being destroyed raises nothing: Qt still sends its widgets events (deactivation,
    // focus) after their control handles, child objects of the widgets, are gone.
    if (!*alive_) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return false;
    switch (e->type()) {
    case QEvent::Paint:
        if (qobject_cast<KeyButtonWidget*>(w)) return false;
        return paintSkinned(w);
    case QEvent::FocusIn:
        sendNotify(controlFor(w), "setfocus", 0, 0);
        break;
    case QEvent::FocusOut:
        sendNotify(controlFor(w), "killfocus", 0, 0);
        break;
    case QEvent::Enter:
        if (controlFor(w)->skin().anyStateImage()) w->update();
        sendNotify(controlFor(w), "msenter", 0, 0);
        break;
    case QEvent::Leave:
        if (controlFor(w)->skin().anyStateImage()) w->update();
        sendNotify(controlFor(w), "msleave", 0, 0);
        break;
    case QEvent::ContextMenu: {
        auto* ce = static_cast<QContextMenuEvent*>(e);
        // Raised once, by the innermost control (not again by each container around it).
        sendNotify(controlFor(w), "menu", ce->globalPos().x(), ce->globalPos().y());
        // Consuming the event keeps it from reaching the enclosing containers.
        return true;
    }
    case QEvent::Resize:
        // Only the top widget's resize, activation and deactivation are reported, each as a
        // notification from the root control.
        if (w == top_) sendNotify(root(), "windowsize", w->width(), w->height());
        break;
    case QEvent::WindowActivate:
        if (w == top_) sendNotify(root(), "windowactivate", 0, 0);
        break;
    case QEvent::WindowDeactivate:
        if (w == top_) sendNotify(root(), "windowdeactivate", 0, 0);
        break;
    case QEvent::Close:
        if (w == top_) {
            // Qt's close is always ignored; if the handler allows it, close(0) hides the window
            // and ends any modal loop while the object stays alive.
            bool allow = closeHandler_ ? closeHandler_() : true;
            e->ignore();
            if (allow) close(0);
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace quasar::ui::qt
