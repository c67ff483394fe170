// Another application's drop-aware window, on an X connection of its own, for files dragged out
// of the kit: it answers every position with a status that takes a copy or refuses, notes each
// message it got, and on a drop reads the offered list and says it finished. The caller pumps
// the kit between its steps (the source runs on the kit's own connection).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace kit_test {

class XdndTarget {
 public:
  enum Name { kAware, kEnter, kPosition, kStatus, kLeave, kDrop, kFinished, kSelection, kUriList, kCopy, kData, kNames };

  // A window at (x, y) of the screen, w × h, drop-aware at protocol version 5.
  XdndTarget(int x, int y, int w, int h) {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    const char* names[kNames] = {"XdndAware", "XdndEnter",     "XdndPosition",  "XdndStatus",
                                 "XdndLeave", "XdndDrop",      "XdndFinished",  "XdndSelection",
                                 "text/uri-list", "XdndActionCopy", "TARGET_DATA"};
    XInternAtoms(dpy_, const_cast<char**>(names), kNames, False, atom_);
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, (unsigned)w, (unsigned)h, 0, 0, 0);
    const long version = 5;
    XChangeProperty(dpy_, win_, atom_[kAware], XA_ATOM, 32, PropModeReplace, (const unsigned char*)&version, 1);
    XMapWindow(dpy_, win_);
    XSync(dpy_, False);
  }
  ~XdndTarget() {
    if (!dpy_) return;
    if (win_) XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  XdndTarget(const XdndTarget&) = delete;
  XdndTarget& operator=(const XdndTarget&) = delete;

  bool ok() const { return dpy_ && win_; }
  Window window() const { return win_; }
  Atom atom(Name n) const { return atom_[n]; }
  void set_accepts(bool yes) { accepts_ = yes; }
  // Forgets the messages seen so far, for the next drag.
  void reset() {
    seen.clear();
    enter = XClientMessageEvent{};
  }

  // Reads what has arrived, answering each position; true when a message of type `want` was
  // among it (none is sought by default).
  bool serve(Name want = kNames) {
    bool got = false;
    while (XPending(dpy_)) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type != ClientMessage) continue;
      const Atom type = ev.xclient.message_type;
      seen.push_back(type);
      if (type == atom_[kEnter]) enter = ev.xclient;
      if (type == atom_[kPosition]) status(ev.xclient);
      if (want < kNames && type == atom_[want]) got = true;
    }
    return got;
  }
  // Serves while pumping the kit until a message of type `want` came; false after 5 s.
  bool serve_until(Name want, const std::function<void()>& pump) {
    return hask_test::wait_until(
        [&] {
          pump();
          return serve(want);
        },
        5000, 2);
  }

  // After a drop: asks the source for its file list and returns it ("" when none came in 5 s).
  std::string take_list(const std::function<void()>& pump) {
    XConvertSelection(dpy_, atom_[kSelection], atom_[kUriList], atom_[kData], win_, CurrentTime);
    XFlush(dpy_);
    std::string got;
    hask_test::wait_until(
        [&] {
          pump();
          XEvent ev;
          if (!XCheckTypedWindowEvent(dpy_, win_, SelectionNotify, &ev)) return false;
          Atom type = 0;
          int format = 0;
          unsigned long n = 0, after = 0;
          unsigned char* data = nullptr;
          XGetWindowProperty(dpy_, win_, atom_[kData], 0, 4096, True, AnyPropertyType, &type, &format, &n, &after,
                             &data);
          if (data) got.assign((const char*)data, n), XFree(data);
          return true;
        },
        5000, 2);
    return got;
  }
  // Tells the source the drop is done, taken as a copy or not.
  void finish(bool taken) {
    send((Window)enter.data.l[0], kFinished, taken ? 1 : 0, taken ? (long)atom_[kCopy] : 0);
  }

  std::vector<Atom> seen;      // every message's type, in order
  XClientMessageEvent enter{};  // the last XdndEnter

 private:
  void status(const XClientMessageEvent& position) {
    send((Window)position.data.l[0], kStatus, accepts_ ? 1 : 0, 0, accepts_ ? (long)atom_[kCopy] : 0);
  }
  void send(Window to, Name type, long l1, long l2, long l4 = 0) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = to;
    ev.xclient.message_type = atom_[type];
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)win_;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[4] = l4;
    XSendEvent(dpy_, to, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  Atom atom_[kNames] = {};
  bool accepts_ = true;
};

}  // namespace kit_test
