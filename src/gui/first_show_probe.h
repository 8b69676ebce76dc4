// SPDX-License-Identifier: GPL-3.0-or-later
// Watches a window for its first expose and, once that frame has been painted
// and flushed, reports the time since `since` on stderr and ends the event loop.
// Used by SERVOPROG_QUIT_AFTER_SHOW=1 and by the start-up benchmark's baseline.
#pragma once

#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWindow>

namespace servoprog {

inline constexpr const char* kFirstShownMarker = "first window shown after";

class FirstShowProbe : public QObject {
 public:
  FirstShowProbe(const QElapsedTimer& since, const char* who) : since_(since), who_(who) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (seen_ || event->type() != QEvent::Expose) return QObject::eventFilter(watched, event);
    // Let the window paint and flush this frame first (delivered here, so the
    // event is consumed), then report.
    watched->event(event);
    if (static_cast<QWindow*>(watched)->isExposed()) {
      seen_ = true;
      std::fprintf(stderr, "%s: %s %.3f ms\n", who_, kFirstShownMarker, since_.nsecsElapsed() / 1e6);
      std::fflush(stderr);
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return true;
  }

 private:
  const QElapsedTimer& since_;
  const char* who_;
  bool seen_ = false;
};

}  // namespace servoprog
