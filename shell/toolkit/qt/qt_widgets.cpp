/*
 * Paints skinned Qt controls and implements the program's custom widgets. Shared helpers draw skin
 * images, stretched or nine-part, from a path-keyed pixmap cache and pick a state image. A
 * selection panel turns drags into key selections. A board layer sits over the panel's keys and
 * redraws only the keys that changed, using a captured picture of what lies behind them. The keys
 * themselves prepare cap, light and label layers, and a per-pixel face, so that a light colour
 * change costs one addition per pixel. Key changes call schedule(), which queues one update. The
 * board's paintEvent then calls composeInto on each key that is not yet drawn. A circular progress
 * bar and a hue/saturation picker complete the file.
 */
#include "shell/toolkit/qt/qt_internal.h"

#include "platform/trace.h"
#include "shell/toolkit/attributes.h"

#include <QAbstractButton>
#include <QBackingStore>
#include <QChildEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStyleOption>
#include <QWindow>

#include <algorithm>
#include <cstring>

namespace quasar::ui::qt {

namespace {
// Used for the key selection frame and the progress arc.
const QColor kAccent(0x00, 0x99, 0xFF);

// source is read as [left, top, right, bottom) with exclusive right and bottom, then clipped to
// the pixmap. For example, {0,0,10,20} gives a 10x20 rectangle. A fade below 255 draws with that
// opacity.
void drawPart(QPainter& p, const QRect& target, const QPixmap& pm, const ImageAttribute& a) {
    QRect src = a.hasSource ? QRect(QPoint(a.source[0], a.source[1]),
                                    QPoint(a.source[2] - 1, a.source[3] - 1))
                            : pm.rect();
    src = src.intersected(pm.rect());
    if (src.isEmpty() || target.isEmpty()) return;
    p.save();
    if (a.fade < 255) p.setOpacity(a.fade / 255.0);
    int l = a.corner[0], t = a.corner[1], r = a.corner[2], b = a.corner[3];
    // Nine parts are used only when some corner is set, the corners fit strictly inside the source
    // and fit inside the target. Otherwise the whole source is stretched. For example, a 30x30
    // source with corners of 10 drawn into 100x40 gives columns of 10, 80 and 10 and rows of 10,
    // 20 and 10.
    bool nine = (l | t | r | b) != 0 && l + r < src.width() && t + b < src.height() &&
                l + r <= target.width() && t + b <= target.height();
    if (!nine) {
        p.drawPixmap(target, pm, src);
    } else {
        // Corners keep their size, edges stretch one way, the middle both ways.
        const int sx[4] = {src.left(), src.left() + l, src.right() + 1 - r, src.right() + 1};
        const int sy[4] = {src.top(), src.top() + t, src.bottom() + 1 - b, src.bottom() + 1};
        const int tx[4] = {target.left(), target.left() + l, target.right() + 1 - r,
                           target.right() + 1};
        const int ty[4] = {target.top(), target.top() + t, target.bottom() + 1 - b,
                           target.bottom() + 1};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                QRect s(QPoint(sx[col], sy[row]), QPoint(sx[col + 1] - 1, sy[row + 1] - 1));
                QRect d(QPoint(tx[col], ty[row]), QPoint(tx[col + 1] - 1, ty[row + 1] - 1));
                if (!s.isEmpty() && !d.isEmpty()) p.drawPixmap(d, pm, s);
            }
    }
    p.restore();
}

// The mask's opaque parts filled with one opaque colour, as a source-in fill does: every pixel
// becomes the colour times the mask's alpha (rounded as the raster engine's byte multiply).
// Reuses the storage of `into` when it has the mask's size.
QImage tintedMask(const QImage& mask, const QColor& c, QImage into) {
    // The mask is read as 32-bit pixels, and the result takes its format, so with a premultiplied
    // mask the colour values written are premultiplied.
    if (into.size() != mask.size() || into.format() != mask.format()) {
        into = QImage(mask.size(), mask.format());
    }
    into.setDevicePixelRatio(mask.devicePixelRatio());
    const std::uint32_t red = static_cast<std::uint32_t>(c.red());
    const std::uint32_t green = static_cast<std::uint32_t>(c.green());
    const std::uint32_t blue = static_cast<std::uint32_t>(c.blue());
    // x*a/255 rounded. mul(255,128): t=32640, and (32640+127+128)>>8 = 128. mul(200,255) = 200.
    auto mul = [](std::uint32_t x, std::uint32_t a) {
        const std::uint32_t t = x * a;
        return (t + (t >> 8) + 0x80) >> 8;
    };
    // Lights are mostly runs of one alpha: the last pixel made is reused.
    std::uint32_t lastAlpha = 0, lastPixel = 0;
    const int width = mask.width(), height = mask.height();
    const auto srcStride = mask.bytesPerLine(), dstStride = into.bytesPerLine();
    const uchar* srcLine = mask.constBits();
    uchar* dstLine = into.bits();
    for (int y = 0; y < height; ++y, srcLine += srcStride, dstLine += dstStride) {
        const auto* src = reinterpret_cast<const QRgb*>(srcLine);
        auto* dst = reinterpret_cast<QRgb*>(dstLine);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = qAlpha(src[x]);
            if (a != lastAlpha) {
                lastAlpha = a;
                lastPixel =
                    (mul(255, a) << 24) | (mul(red, a) << 16) | (mul(green, a) << 8) | mul(blue, a);
            }
            dst[x] = lastPixel;
        }
    }
    return into;
}

// Corners in any order become left <= right and top <= bottom.
ISelectPanel::Rect normalised(const QPoint& a, const QPoint& b) {
    return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()),
            std::max(a.y(), b.y())};
}

bool intersects(const ISelectPanel::Rect& s, const QRect& g) {
    // Half-open rectangles: an empty selection (a pure horizontal or vertical drag) meets nothing.
    int l = std::max(s.left, g.x()), r = std::min(s.right, g.x() + g.width());
    int t = std::max(s.top, g.y()), b = std::min(s.bottom, g.y() + g.height());
    return l < r && t < b;
}

// Priority: disabled, pushed (buttons only), selected, hot (enabled only), then normal. A state
// counts only when its slot has an image, and the normal slot may itself be empty.
std::string stateImage(QWidget* w, const SkinData& sk, bool selected) {
    auto img = [&](ImageSlot s) -> const std::string& { return sk.images[static_cast<size_t>(s)]; };
    auto* b = qobject_cast<QAbstractButton*>(w);
    if (!w->isEnabled() && !img(ImageSlot::Disabled).empty()) return img(ImageSlot::Disabled);
    if (b && b->isDown() && !img(ImageSlot::Pushed).empty()) return img(ImageSlot::Pushed);
    if (selected && !img(ImageSlot::Selected).empty()) return img(ImageSlot::Selected);
    if (w->underMouse() && w->isEnabled() && !img(ImageSlot::Hot).empty())
        return img(ImageSlot::Hot);
    return img(ImageSlot::Normal);
}

// An alpha of 0 with a nonzero colour is taken as opaque (layouts often write RGB).
QColor argbColor(Argb c) {
    // For example, 0x00FF0000 gives opaque red, while 0 stays fully transparent.
    QColor q = QColor::fromRgba(c);
    if ((c >> 24) == 0 && (c & 0xFFFFFF) != 0) q.setAlpha(255);
    return q;
}

QColor textColorOf(QWidget* w, const SkinData& sk) {
    // Unlike argbColor, alpha 0 always becomes opaque, so 0x00000000 is opaque black. Without a
    // skin colour, the palette's button text colour is used.
    if (sk.hasTextColor) {
        Argb c = sk.textColor;
        QColor q = QColor::fromRgba(c);
        if ((c >> 24) == 0) q.setAlpha(255);
        return q;
    }
    return w->palette().color(QPalette::ButtonText);
}
} // namespace

QPixmap skinPixmap(const std::string& file) {
    // Keyed by the full path and never emptied. A failed load is cached as a null pixmap, so a
    // missing image is reported once and not tried again.
    static QHash<QString, QPixmap> cache;
    QString path = qs(file);
    if (!path.startsWith(QLatin1Char('/')) && toolkit()) path = qs(toolkit()->skinFolder()) + path;
    auto it = cache.find(path);
    if (it != cache.end()) return *it;
    QPixmap pm(path);
    if (pm.isNull()) trace::printf("toolkit: image missing %s\n", ss(path).c_str());
    cache.insert(path, pm);
    return pm;
}

void drawImage(QPainter& p, const QRect& target, const std::string& attributeText) {
    // An attribute that does not parse, or an image that does not load, draws nothing.
    auto a = parseImageAttribute(attributeText);
    if (!a) return;
    QPixmap pm = skinPixmap(a->file);
    if (!pm.isNull()) drawPart(p, target, pm, *a);
}

// Paints the skin of a control. True when the widget is fully painted (state images replace
// the style's own look); false when only a background was laid under the native painting.
bool paintSkinned(QWidget* w) {
    QtControl* c = controlFor(w);
    SkinData& sk = c->skin();
    const std::string& bk = sk.images[static_cast<size_t>(ImageSlot::Background)];
    const std::string& fore = sk.images[static_cast<size_t>(ImageSlot::Foreground)];
    // State images only count on buttons. A bkColor of 0 means no background colour.
    bool states = sk.anyStateImage() && qobject_cast<QAbstractButton*>(w);
    if (!states && bk.empty() && fore.empty()) return false;
    QPainter p(w);
    // State images replace the style's painting, background colour included: lay it first.
    if (states && sk.bkColor != 0) p.fillRect(w->rect(), argbColor(sk.bkColor));
    if (!bk.empty()) drawImage(p, w->rect(), bk);
    if (!states) {
        if (!fore.empty()) drawImage(p, w->rect(), fore);
        return false;
    }
    auto* b = static_cast<QAbstractButton*>(w);
    // The selected state follows the button's checked state.
    drawImage(p, w->rect(), stateImage(w, sk, b->isChecked()));
    if (!fore.empty()) drawImage(p, w->rect(), fore);
    if (!b->text().isEmpty()) {
        p.setPen(textColorOf(w, sk));
        p.setFont(w->font());
        p.drawText(w->rect(), Qt::AlignCenter | Qt::TextWordWrap, b->text());
    }
    return true;
}

// ---- selection panel --------------------------------------------------------------------------

SelectPanelWidget::SelectPanelWidget(QWidget* parent) : QWidget(parent) {}

// The board is made lazily with the first key and shown by hand when the panel is already visible,
// as a child added after show() stays hidden otherwise.
void SelectPanelWidget::adoptKey(KeyButtonWidget* key) {
    if (!board_) {
        board_ = new KeyBoardLayer(this);
        if (isVisible()) board_->show();
    }
    board_->addKey(key);
}

// A disabled panel ignores presses. A press only arms; the drag starts with the first move.
void SelectPanelWidget::leftDown(const QPoint& pos) {
    if (!isEnabled()) return;
    armed = true;
    start = pos;
}

// A move of any length while armed makes it a drag, and the selection is recomputed on each move.
void SelectPanelWidget::mouseMoved(const QPoint& pos) {
    if (!armed) return;
    dragging = true;
    current = pos;
    selection = normalised(start, current);
    update();
}

// A click without a move changes nothing and sends nothing. Every key among the direct children is
// set selected or unselected, so each drag replaces the previous selection, and "click_select_end"
// is sent afterwards.
void SelectPanelWidget::leftUp() {
    armed = false;
    if (!dragging) return;
    dragging = false;
    start = current;
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!sameName(ss(child->property(kClassProp).toString()), "DeviceKeyButton") &&
            !qobject_cast<KeyButtonWidget*>(child))
            continue;
        controlFor(child)->setSelected(intersects(selection, child->geometry()));
    }
    update();
    if (QtWindow* win = windowOf(this)) win->sendNotify(controlFor(this), "click_select_end", 0, 0);
}

void SelectPanelWidget::mousePressEvent(QMouseEvent* e) {
    // Accepting keeps these events from reaching the parent.
    e->accept(); // keep the mouse for the drag
    if (e->button() == Qt::LeftButton) leftDown(e->position().toPoint());
}

void SelectPanelWidget::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    mouseMoved(e->position().toPoint());
}

void SelectPanelWidget::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() == Qt::LeftButton) leftUp();
}

void SelectPanelWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The board always covers the whole panel.
    if (board_) board_->setGeometry(rect());
}

void SelectPanelWidget::childEvent(QChildEvent* e) {
    QWidget::childEvent(e);
    QObject* child = e->child();
    // Each widget child except the board is filtered, so presses on keys start drags too. When a
    // key leaves the panel, the board forgets it.
    if (e->added() && child->isWidgetType() && !qobject_cast<KeyBoardLayer*>(child))
        child->installEventFilter(this);
    // A key taken off the panel (moved elsewhere, or going away) is no longer drawn here.
    if (e->removed() && board_ && child != board_) board_->removeKey(child);
}

// Presses and moves pass on, so keys still show pushed and hot. Only a left release that ends a
// drag is swallowed, so that key is not clicked.
bool SelectPanelWidget::eventFilter(QObject* watched, QEvent* e) {
    // Paint events are the most frequent by far, and never this filter's business.
    if (e->type() == QEvent::Paint) return false;
    auto* child = qobject_cast<QWidget*>(watched);
    if (!child || child->parentWidget() != this) return false;
    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        // Child coordinates become panel coordinates, the ones leftDown and mouseMoved use.
        if (me->button() == Qt::LeftButton) leftDown(child->mapToParent(me->position().toPoint()));
        break;
    }
    case QEvent::MouseMove:
        mouseMoved(child->mapToParent(static_cast<QMouseEvent*>(e)->position().toPoint()));
        break;
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() != Qt::LeftButton) break;
        bool wasDrag = dragging;
        leftUp();
        if (wasDrag) {
            // A drag that began on a key is a selection, not a click of that key.
            if (auto* b = qobject_cast<QAbstractButton*>(child)) {
                // The swallowed release never clears the pushed look, so it is cleared here.
                b->setDown(false);
                if (auto* key = qobject_cast<KeyButtonWidget*>(child)) key->lookChanged();
            }
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

// ---- key board layer ---------------------------------------------------------------------------

namespace {
// Every live board, so backgroundChangedBelow can find the boards under a changed widget.
std::vector<KeyBoardLayer*>& liveBoards() {
    static std::vector<KeyBoardLayer*> boards;
    return boards;
}

// The light's share of a pixel for each weight a key's face uses: weight x colour, each
// component rounded down (so that it never carries into the next one when added to the base).
void weightedColours(const std::vector<uchar>& weights, QRgb colour, QRgb (&table)[256]) {
    // Only the entries for the listed weights are written. For example, weight 128 with a colour
    // red of 200 gives 128*200/255 = 100 in red.
    const std::uint32_t r = static_cast<std::uint32_t>(qRed(colour));
    const std::uint32_t g = static_cast<std::uint32_t>(qGreen(colour));
    const std::uint32_t b = static_cast<std::uint32_t>(qBlue(colour));
    for (uchar w : weights)
        table[w] = ((w * r / 255) << 16) | ((w * g / 255) << 8) | (w * b / 255);
}

// Copies the part of image src at rect (device pixels, within both) into dst.
void copyPixels(const QImage& src, QImage& dst, const QRect& rect, const QPoint& srcAt = {}) {
    // Assumes 32-bit pixels and does no clipping, so rect must lie inside both images.
    const int bytes = rect.width() * 4;
    for (int y = 0; y < rect.height(); ++y)
        std::memcpy(reinterpret_cast<QRgb*>(dst.scanLine(rect.y() + y)) + rect.x(),
                    reinterpret_cast<const QRgb*>(src.constScanLine(srcAt.y() + y)) + srcAt.x(),
                    static_cast<size_t>(bytes));
}
} // namespace

KeyBoardLayer::KeyBoardLayer(SelectPanelWidget* panel) {
    setObjectName(QStringLiteral("qt_key_board"));
    // Clicks go through to the keys under the board. Because it paints its whole area from its own
    // picture, it is marked opaque.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setFocusPolicy(Qt::NoFocus);
    setParent(panel);
    setGeometry(panel->rect());
    liveBoards().push_back(this);
}

KeyBoardLayer::~KeyBoardLayer() {
    auto& boards = liveBoards();
    boards.erase(std::remove(boards.begin(), boards.end(), this), boards.end());
    // Keys lose their back-pointer, so they stop calling into a destroyed board.
    for (KeyButtonWidget* key : keys_)
        key->board_ = nullptr;
}

void KeyBoardLayer::addKey(KeyButtonWidget* key) {
    if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(key);
    key->board_ = this;
    // Over every key, under anything else the panel holds.
    raise();
    for (QObject* o : parentWidget()->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w != this && !std::count(keys_.begin(), keys_.end(), w)) w->raise();
    }
    keyLookChanged(key);
}

// Matched by pointer, without a cast, so a child already being destroyed is still found. What it
// covered is redrawn from the background.
void KeyBoardLayer::removeKey(const QObject* key) {
    auto it = std::find_if(keys_.begin(), keys_.end(),
                           [key](KeyButtonWidget* k) { return static_cast<QObject*>(k) == key; });
    if (it == keys_.end()) return;
    KeyButtonWidget* k = *it;
    keys_.erase(it);
    k->board_ = nullptr;
    k->composed = false;
    areaUncovered(k->drawnArea);
    k->drawnArea = QRect();
}

void KeyBoardLayer::keyLightChanged(KeyButtonWidget* key) {
    key->composed = false;
    // Hidden keys are only marked; nothing is scheduled for them.
    if (!key->isHidden()) schedule(key->geometry());
}

void KeyBoardLayer::keyLookChanged(KeyButtonWidget* key) {
    key->composed = false;
    if (!key->isHidden()) schedule(key->geometry());
}

void KeyBoardLayer::areaUncovered(const QRect& area) {
    // Collected for the next full paint, which restores the background there.
    uncovered_ |= area;
    schedule(area);
}

void KeyBoardLayer::backgroundChanged() {
    backgroundValid_ = false;
    update();
}

void KeyBoardLayer::backgroundChangedBelow(QWidget* w) {
    // Refreshes each board whose panel is w or lies below w.
    for (KeyBoardLayer* board : liveBoards())
        if (w == board->parentWidget() || w->isAncestorOf(board)) board->backgroundChanged();
}

// The first area of a batch queues one update. Later areas merge into pending_'s bounding
// rectangle: (0,0,10,10) and (50,0,10,10) become (0,0,60,10). requested_ lets paintEvent tell that
// a paint was asked for by the board alone.
void KeyBoardLayer::schedule(const QRect& area) {
    if (area.isEmpty()) return;
    if (pending_.isEmpty()) {
        // The changes of one frame (every light of it is set before this runs) are drawn
        // together, as one rectangle: Qt draws a region of many small rectangles far more
        // slowly than the one rectangle around them.
        QMetaObject::invokeMethod(
            this,
            [this] {
                update(pending_);
                requested_ |= pending_;
                pending_ = QRect();
            },
            Qt::QueuedConnection);
    }
    pending_ |= area;
}

bool KeyBoardLayer::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::Show:
    case QEvent::Resize:
    case QEvent::ParentChange:
        // The next paint captures the background again.
        backgroundValid_ = false;
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

// Built in device pixels. The black fill shows wherever nothing paints. The parents are rendered
// from the window down, each clipped to the board's area.
void KeyBoardLayer::captureBackground(qreal dpr) {
    background_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_RGB32);
    background_.setDevicePixelRatio(dpr);
    background_.fill(Qt::black);
    {
        // Each parent paints itself alone, the window first: the panel's own look and what
        // lies behind it, without the keys.
        QPainter p(&background_);
        std::vector<QWidget*> chain;
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            chain.push_back(w);
            if (w->isWindow()) break;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            QWidget* w = *it;
            const QRect area(mapTo(w, QPoint(0, 0)), size());
            w->render(&p, QPoint(0, 0), QRegion(area),
                      w->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        }
    }
    // A fresh picture with a new generation: every key builds its face again, and nothing is left
    // uncovered.
    frame_ = background_.copy();
    ++generation_;
    backgroundValid_ = true;
    backgroundAt_ = mapTo(window(), QPoint(0, 0));
    backgroundWindow_ = window()->size();
    uncovered_ = QRect();
    for (KeyButtonWidget* key : keys_)
        key->composed = false;
}

// Two paths. On the quick path, with only scheduled areas, an unchanged background, nothing
// uncovered, an opaque window and painting straight into its backing store, each changed key is
// composed into a scratch image and drawn alone. frame_ is skipped then, so it is marked stale.
// The full path updates frame_ and copies the painted area from it.
void KeyBoardLayer::paintEvent(QPaintEvent* e) {
    const qreal dpr = devicePixelRatioF();
    const QRect area = e->rect();
    // Cleared on every paint, so it only speaks for the next one.
    const bool onlyOurs = !requested_.isEmpty() && requested_.contains(area);
    requested_ = QRect();
    // The picture is valid only while dpr, size, position in the window and window size are all
    // unchanged.
    const bool same = backgroundValid_ && background_.devicePixelRatio() == dpr &&
                      background_.size() == (QSizeF(size()) * dpr).toSize() &&
                      mapTo(window(), QPoint(0, 0)) == backgroundAt_ &&
                      window()->size() == backgroundWindow_;
    QPainter p(this);
    // A frame of changed keys: the window's own picture keeps the rest of the board from the
    // last paint (an opaque widget in an opaque window), so only those keys are drawn, each on
    // its own, without going through the board's picture.
    const QWindow* handle = window()->windowHandle();
    if (onlyOurs && same && uncovered_.isEmpty() && handle && !handle->format().hasAlpha() &&
        backingStore() && p.paintEngine() &&
        p.paintEngine()->paintDevice() == backingStore()->paintDevice()) {
        for (KeyButtonWidget* key : keys_) {
            if (key->composed || key->isHidden()) continue;
            const QRect at = key->deviceRect(dpr);
            if (scratch_.size() != at.size() || scratch_.devicePixelRatio() != dpr) {
                scratch_ = QImage(at.size(), QImage::Format_RGB32);
                scratch_.setDevicePixelRatio(dpr);
            }
            // The origin is the key's own device rectangle, so composeInto writes the key into
            // scratch starting at 0,0.
            const KeyButtonWidget::BoardPicture picture{reinterpret_cast<QRgb*>(scratch_.bits()),
                                                        scratch_.bytesPerLine() /
                                                            qsizetype(sizeof(QRgb)),
                                                        scratch_.size(), dpr, at.topLeft()};
            key->composeInto(picture, background_, generation_);
            // The board covers the panel, so the key's position is also its place on the board.
            p.drawImage(QPointF(key->pos()), scratch_);
            ++composedKeys_;
        }
        frameStale_ = true;
        return;
    }

    if (!same) captureBackground(dpr);
    auto device = [dpr](const QRect& r) {
        return QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr).toAlignedRect();
    };
    if (frameStale_) {
        // Keys were drawn straight into the window: the board's picture is made again whole.
        frame_ = background_.copy();
        for (KeyButtonWidget* key : keys_)
            key->composed = false;
        frameStale_ = false;
        uncovered_ = QRect();
    }
    // The bare area is copied back from the background, and keys overlapping it are drawn again on
    // top.
    if (!uncovered_.isEmpty()) {
        const QRect bare = device(uncovered_) & frame_.rect();
        copyPixels(background_, frame_, bare, bare.topLeft());
        for (KeyButtonWidget* key : keys_)
            if (key->geometry().intersects(uncovered_)) key->composed = false;
        uncovered_ = QRect();
    }
    const KeyButtonWidget::BoardPicture picture{reinterpret_cast<QRgb*>(frame_.bits()),
                                                frame_.bytesPerLine() / qsizetype(sizeof(QRgb)),
                                                frame_.size(), dpr, QPoint(0, 0)};
    for (KeyButtonWidget* key : keys_) {
        if (key->composed || key->isHidden()) continue;
        key->composeInto(picture, background_, generation_);
        ++composedKeys_;
    }
    // Only the painted area is copied, mapped to device pixels.
    p.drawImage(QRectF(area), frame_, QRectF(device(area)));
}

// ---- key button -------------------------------------------------------------------------------

KeyButtonWidget::KeyButtonWidget(QWidget* parent) : QPushButton(parent) {
    // Hover lets underMouse changes show as the hot look. A key made straight on a panel joins its
    // board.
    setAttribute(Qt::WA_Hover, true);
    if (auto* panel = qobject_cast<SelectPanelWidget*>(parentWidget())) panel->adoptKey(this);
}

KeyButtonWidget::~KeyButtonWidget() {
    if (KeyBoardLayer* b = board()) b->removeKey(this);
}

// On a board, the board schedules the redraw; otherwise the widget paints itself.
void KeyButtonWidget::lightChanged() {
    if (KeyBoardLayer* b = board())
        b->keyLightChanged(this);
    else
        update();
}

// Clearing layersChecked_ makes the next composeInto refresh the layers first.
void KeyButtonWidget::lookChanged() {
    layersChecked_ = false;
    if (KeyBoardLayer* b = board())
        b->keyLookChanged(this);
    else
        update();
}

bool KeyButtonWidget::event(QEvent* e) {
    // The base handling runs first, so the key's state is already updated when the look is marked
    // changed.
    const bool done = QPushButton::event(e);
    switch (e->type()) {
    case QEvent::ParentChange:
        // A key reparented onto a panel joins its board. Leaving the old panel is handled by that
        // panel's childEvent.
        if (auto* panel = qobject_cast<SelectPanelWidget*>(parentWidget())) panel->adoptKey(this);
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Hide:
        // What the key covered shows again; the key is drawn where it is now.
        if (KeyBoardLayer* b = board(); b && !drawnArea.isNull()) {
            b->areaUncovered(drawnArea);
            drawnArea = QRect();
        }
        lookChanged();
        break;
    // The events that change a key's state or look (pushed, hot, enabled, font, style).
    case QEvent::Show:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::EnabledChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::LanguageChange:
    case QEvent::ScreenChangeInternal:
        lookChanged();
        break;
    default:
        break;
    }
    return done;
}

QColor KeyButtonWidget::tint(std::uint32_t rgb, int brightness) {
    // Components are scaled by brightness/256. 0xFF8000 at 128 gives (127,64,0), and even 255
    // gives 254, not 255.
    brightness = std::clamp(brightness, 0, 255);
    int r = static_cast<int>(((rgb >> 16) & 0xFF) * static_cast<unsigned>(brightness) >> 8);
    int g = static_cast<int>(((rgb >> 8) & 0xFF) * static_cast<unsigned>(brightness) >> 8);
    int b = static_cast<int>((rgb & 0xFF) * static_cast<unsigned>(brightness) >> 8);
    return QColor(r, g, b);
}

// The label first tries the base font, then shrinks one pixel at a time down to 7. At 7 it becomes
// a single elided line of the original text, without the inserted breaks.
void KeyButtonWidget::fitLabel(const QFont& base, const QRect& rect, const QString& text,
                               QFont& font, QString& shown) {
    constexpr int kLeastPixels = 7;
    font = base;
    // A combination ("Ctrl+Shift+PgDn") may break after each "+" as well as at spaces.
    shown = text;
    shown.replace(QLatin1Char('+'), QStringLiteral("+\u200B"));
    auto fits = [&](const QFont& f) {
        const QRect need =
            QFontMetrics(f).boundingRect(rect, Qt::AlignCenter | Qt::TextWordWrap, shown);
        return need.width() <= rect.width() && need.height() <= rect.height();
    };
    if (fits(base)) return;
    for (int px = QFontInfo(base).pixelSize() - 1; px >= kLeastPixels; --px) {
        font.setPixelSize(px);
        if (fits(font)) return;
    }
    // Still too long at the least size: one line, cut short.
    font.setPixelSize(kLeastPixels);
    shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width());
}

QImage KeyButtonWidget::newLayer(const QSize& size, qreal dpr) const {
    // In device pixels, starting fully transparent.
    QImage img((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    return img;
}

// Each of the three layers is keyed on the inputs that drew it and is redrawn only when those
// change. Any change invalidates the face.
bool KeyButtonWidget::refreshLayers() {
    QtControl* c = controlFor(this);
    SkinData& sk = c->skin();
    const QRect r = rect();
    const QRectF box = QRectF(r).adjusted(1, 1, -1, -1);
    const qreal dpr = devicePixelRatioF();
    auto image = [&](ImageSlot slot) -> const std::string& {
        return sk.images[static_cast<size_t>(slot)];
    };
    auto antialiased = [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing, true); };
    bool changed = false;

    // The cap: the button's own background colour and images, or a plain key cap when the skin
    // gives none.
    BelowLayer below{
        r.size(), dpr, sk.bkColor, image(ImageSlot::Background), stateImage(this, sk, keySelected),
        0};
    // Used only without a state image: 1 pushed, 2 hot, 0 normal.
    if (below.state.empty()) below.shade = isDown() ? 1 : (underMouse() ? 2 : 0);
    if (below_.isNull() || !(below == belowKey_)) {
        changed = true;
        belowKey_ = below;
        below_ = newLayer(r.size(), dpr);
        QPainter p(&below_);
        antialiased(p);
        if (below.bkColor != 0) p.fillRect(r, argbColor(below.bkColor));
        if (!below.background.empty()) drawImage(p, r, below.background);
        if (!below.state.empty()) {
            drawImage(p, r, below.state);
        } else {
            p.setPen(QPen(QColor(0x3A, 0x3F, 0x4A), 1));
            p.setBrush(below.shade == 1   ? QColor(0x1A, 0x1D, 0x22)
                       : below.shade == 2 ? QColor(0x30, 0x34, 0x3C)
                                          : QColor(0x26, 0x29, 0x30));
            p.drawRoundedRect(box, 4, 4);
        }
    }

    // The label and the marks over the light.
    AboveLayer above{r.size(),
                     dpr,
                     text(),
                     font(),
                     textColorOf(this, sk).rgba(),
                     keySetHidden ? std::string() : image(ImageSlot::KeySet),
                     keySelected && image(ImageSlot::Selected).empty()};
    if (above_.isNull() || !(above == aboveKey_)) {
        changed = true;
        aboveKey_ = above;
        above_ = newLayer(r.size(), dpr);
        QPainter p(&above_);
        antialiased(p);
        if (!above.text.isEmpty()) {
            const QRect inside = r.adjusted(2, 1, -2, -1);
            QFont font;
            QString shown;
            fitLabel(above.font, inside, above.text, font, shown);
            p.setPen(QColor::fromRgba(above.textColour));
            p.setFont(font);
            p.drawText(inside, Qt::AlignCenter | Qt::TextWordWrap, shown);
        }
        if (!above.keySet.empty()) drawImage(p, r, above.keySet);
        if (above.selectionFrame) {
            p.setPen(QPen(kAccent, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, 4, 4);
        }
    }

    // The light: the light image, or with none a glow along the key's edge.
    LightLayer light{r.size(), dpr, image(ImageSlot::Light)};
    if (lightMask_.isNull() || !(light == lightKey_)) {
        changed = true;
        lightKey_ = light;
        // Dropping the tint makes paintEvent rebuild it from the new mask.
        tinted_ = QImage();
        lightMask_ = newLayer(r.size(), dpr);
        QPainter mp(&lightMask_);
        antialiased(mp);
        auto a = parseImageAttribute(light.image);
        QPixmap pm = a ? skinPixmap(a->file) : QPixmap();
        if (!pm.isNull()) {
            drawPart(mp, r, pm, *a);
        } else {
            // Without a light image, an inset 2-pixel white outline serves as the mask.
            mp.setPen(QPen(Qt::white, 2));
            mp.setBrush(Qt::NoBrush);
            mp.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
        }
    }
    // The board's face is made from the layers.
    if (changed) faceValid_ = false;
    return changed;
}

void KeyButtonWidget::paintEvent(QPaintEvent*) {
    refreshLayers();
    QPainter p(this);
    // Drawn bottom to top: cap, the light in its colour when lit, then the label.
    p.drawImage(0, 0, below_);
    if (lightOn) {
        // The light's opaque parts in the light colour; made again only when the colour changed.
        const QColor col = tint(lightColor, lightBrightness);
        if (tinted_.isNull() || tintColour_ != col.rgba()) {
            tintColour_ = col.rgba();
            tinted_ = tintedMask(lightMask_, col, std::move(tinted_));
        }
        p.drawImage(0, 0, tinted_);
    }
    p.drawImage(0, 0, above_);
}

// For example, geometry (10,10,33,20) at dpr 1.5 gives (15,15) with size 50x30 after rounding.
QRect KeyButtonWidget::deviceRect(qreal dpr) const {
    const QRect g = geometry();
    return QRect(QPointF(QPointF(g.topLeft()) * dpr).toPoint(), (QSizeF(g.size()) * dpr).toSize());
}

// cap is the background under the key plus the below layer. unlit adds the label. base cuts the
// light mask out of cap and then adds the label. weight is the mask minus the label. A lit pixel
// is then base plus weight times the light colour.
void KeyButtonWidget::buildFace(const QImage& background, const QRect& device) {
    const qreal dpr = below_.devicePixelRatio();
    // The cap over what lies behind it (black where the key reaches past the background).
    QImage cap = background.copy(device).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    cap.setDevicePixelRatio(dpr);
    {
        QPainter p(&cap);
        p.drawImage(QPointF(0, 0), below_);
    }
    QImage unlit = cap.copy();
    {
        QPainter p(&unlit);
        p.drawImage(QPointF(0, 0), above_);
    }
    QImage base = std::move(cap);
    {
        QPainter p(&base);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.drawImage(QPointF(0, 0), lightMask_);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawImage(QPointF(0, 0), above_);
    }
    QImage weight = lightMask_.copy();
    {
        QPainter p(&weight);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.drawImage(QPointF(0, 0), above_);
    }
    // One pixel after the other, row by row: a frame reads them in that order. Weights that
    // would carry the base past full are cut to what is left above it (a component of a
    // premultiplied pixel is never above its alpha).
    const int w = device.width(), h = device.height();
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    faceBase_.resize(n);
    faceUnlit_.resize(n);
    bool used[256] = {};
    for (int y = 0; y < h; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
        const auto* lightLine = reinterpret_cast<const QRgb*>(weight.constScanLine(y));
        const auto* baseLine = reinterpret_cast<const QRgb*>(base.constScanLine(y));
        const auto* unlitLine = reinterpret_cast<const QRgb*>(unlit.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // The share is capped at what is left above the base. For example, a light alpha of
            // 200 over a base alpha of 100 gives min(200, 155) = 155.
            const int share = std::min(qAlpha(lightLine[x]), 255 - qAlpha(baseLine[x]));
            // The weight rides in the base's alpha byte: a frame reads one word a pixel.
            faceBase_[row + static_cast<size_t>(x)] =
                (static_cast<QRgb>(share) << 24) | (baseLine[x] & 0xFFFFFFu);
            faceUnlit_[row + static_cast<size_t>(x)] = unlitLine[x] | 0xFF000000u;
            used[share] = true;
        }
    }
    // The distinct weights in use, so composeInto fills only those table entries.
    faceWeights_.clear();
    for (int v = 0; v < 256; ++v)
        if (used[v]) faceWeights_.push_back(static_cast<uchar>(v));
    faceRect_ = device;
    faceValid_ = true;
}

// Layers are refreshed once after each look change. The face is rebuilt when it is invalid, when
// the background's generation changed, or when the key's device rectangle moved or resized.
void KeyButtonWidget::composeInto(const BoardPicture& board, const QImage& background,
                                  quint64 generation) {
    if (!layersChecked_) {
        refreshLayers();
        layersChecked_ = true;
    }
    const QRect device = deviceRect(board.dpr);
    if (!faceValid_ || faceGeneration_ != generation || faceRect_ != device) {
        buildFace(background, device);
        faceGeneration_ = generation;
    }
    composed = true;
    drawnArea = geometry();
    // Only the part of the key inside the picture.
    const QRect area = device & QRect(board.origin, board.size);
    if (area.isEmpty()) return;
    const qsizetype width = device.width();
    // The offset of the clipped area's first pixel within the face arrays.
    const qsizetype first = (area.y() - device.y()) * width + (area.x() - device.x());
    QRgb* line =
        board.pixels + (area.y() - board.origin.y()) * board.stride + (area.x() - board.origin.x());
    // An unlit key copies its prepared opaque pixels row by row.
    if (!lightOn) {
        const QRgb* unlit = faceUnlit_.data() + first;
        for (int y = 0; y < area.height(); ++y, line += board.stride, unlit += width)
            std::memcpy(line, unlit, static_cast<size_t>(area.width()) * sizeof(QRgb));
        return;
    }
    QRgb share[256];
    weightedColours(faceWeights_, tint(lightColor, lightBrightness).rgb(), share);
    const QRgb* base = faceBase_.data() + first;
    for (int y = 0; y < area.height(); ++y, line += board.stride, base += width)
        for (int x = 0; x < area.width(); ++x) {
            const QRgb p = base[x];
            // The share never exceeds the room above the base component and is rounded down, so
            // the sum stays in its byte. For example, red 90 plus 155 gives 245.
            line[x] = ((p & 0xFFFFFFu) + share[p >> 24]) | 0xFF000000u;
        }
}

void KeyButtonWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    // A double-click inside an enabled key shows it pushed and sends "dbclick" instead of the base
    // handling.
    if (!isEnabled() || !rect().contains(e->position().toPoint())) {
        QPushButton::mouseDoubleClickEvent(e);
        return;
    }
    setDown(true);
    if (QtWindow* win = windowOf(this)) win->sendNotify(controlFor(this), "dbclick", 0, 0);
}

// ---- circle progress ----------------------------------------------------------------------------

CircleProgressWidget::CircleProgressWidget(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(true);
}

void CircleProgressWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // 3 pixels of margin on each side, and nothing is drawn when the widget is smaller than that.
    int side = std::min(width(), height()) - 6;
    if (side <= 0) return;
    QRectF r((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    p.setPen(QPen(QColor(0x33, 0x37, 0x40), 4));
    p.drawEllipse(r);
    int range = maximum() - minimum();
    // A value below the minimum counts as 0. An empty or reversed range draws no arc.
    double frac = range > 0 ? double(std::max(value(), minimum()) - minimum()) / range : 0.0;
    p.setPen(QPen(kAccent, 4, Qt::SolidLine, Qt::RoundCap));
    // Angles are in 1/16 degree. The arc starts at 12 o'clock, and the negative span runs
    // clockwise: 25 of 0..100 gives a span of -1440, a quarter turn.
    p.drawArc(r, 90 * 16, -static_cast<int>(frac * 360 * 16));
    if (isTextVisible()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter,
                   QStringLiteral("%1%").arg(static_cast<int>(frac * 100 + 0.5)));
    }
}

// ---- colour palette ---------------------------------------------------------------------------

PaletteWidget::PaletteWidget(QWidget* parent) : QWidget(parent) {
    setMinimumSize(60, 40);
}

void PaletteWidget::setColor(const QColor& c) {
    color_ = c;
    // The brightness is taken from the colour, so the field redraws at it.
    value_ = c.value();
    update();
}

void PaletteWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The right 20 pixels hold a 4-pixel gap and a 16-pixel value strip. A width of 120 gives a
    // 100-pixel field, where x=50 has hue 50*359/99 = 181.
    int fieldW = std::max(1, width() - 20);
    QImage field(fieldW, height(), QImage::Format_RGB32);
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < fieldW; ++x)
            field.setPixelColor(x, y,
                                QColor::fromHsv(x * 359 / std::max(1, fieldW - 1),
                                                255 - y * 255 / std::max(1, height() - 1), value_));
    p.drawImage(0, 0, field);
    QLinearGradient g(0, 0, 0, height());
    // hsvHue is -1 for greys, which the max turns into 0.
    QColor top = QColor::fromHsv(std::max(0, color_.hsvHue()), color_.hsvSaturation(), 255);
    g.setColorAt(0, top);
    g.setColorAt(1, Qt::black);
    p.fillRect(QRect(fieldW + 4, 0, 16, height()), g);
    // Marker at the current colour.
    int hx = std::max(0, color_.hsvHue()) * (fieldW - 1) / 359;
    int sy = (255 - color_.hsvSaturation()) * (height() - 1) / 255;
    p.setPen(QPen(Qt::white, 2));
    p.drawEllipse(QPoint(hx, sy), 4, 4);
    int vy = (255 - value_) * (height() - 1) / 255;
    p.drawLine(fieldW + 4, vy, fieldW + 20, vy);
    // Disabled: faded under the page's surface colour, so it does not look usable.
    if (!isEnabled()) p.fillRect(rect(), QColor(0x0D, 0x11, 0x17, 190));
}

void PaletteWidget::pick(const QPoint& pos) {
    int fieldW = std::max(1, width() - 20);
    // The field picks hue and saturation at the current value. The gap and the strip pick only the
    // value and keep the hue and saturation. A signal goes out on every press and every dragging
    // move.
    if (pos.x() < fieldW) {
        int hue = std::clamp(pos.x(), 0, fieldW - 1) * 359 / std::max(1, fieldW - 1);
        int sat = 255 - std::clamp(pos.y(), 0, height() - 1) * 255 / std::max(1, height() - 1);
        color_ = QColor::fromHsv(hue, sat, value_);
    } else {
        value_ = 255 - std::clamp(pos.y(), 0, height() - 1) * 255 / std::max(1, height() - 1);
        color_ = QColor::fromHsv(std::max(0, color_.hsvHue()), color_.hsvSaturation(), value_);
    }
    update();
    emit userPicked(color_);
}

void PaletteWidget::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) pick(e->position().toPoint());
}

void PaletteWidget::mouseMoveEvent(QMouseEvent* e) {
    // buttons() tells whether the left button is still held during the move.
    if (e->buttons() & Qt::LeftButton) pick(e->position().toPoint());
}

} // namespace quasar::ui::qt
