// hask_main_update: the application's side of the self-updater: the hand-over and start at
// start-up, the stop at the end, the frame's notice and install steps (the headless loop's install
// step), and the texts and requests the UPDATES row, the notice chip and the remote control use.
// Main thread only; the updater itself is held in the application record.
#include <cstring>

#include "corva_text.h"
#include "corva_update.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_settings.h"
#include "hask_update_key.h"
#include "hask_view_tape.h"

namespace {

constexpr const char* kProduct = "hask";
constexpr uint32_t kReadyNoticeMs = 15000;
constexpr uint32_t kNoticeMs = 5000;

bool armed(const HaskAppState* app) { return app->engine.armed.load(std::memory_order_relaxed) != 0; }

void ready_notice(HaskAppState* app, uint32_t now) {
  CorvaUpdateStatus st;
  corva_update_peek(app->update, &st);
  if (st.state != CORVA_UPDATE_READY) return;
  char text[64];
  corva_text_printf(text, sizeof text, "%s READY  RESTART", st.latest);
  update_notice_post(app, text, true, now, kReadyNoticeMs);
}

}  // namespace

void update_handover(void) { corva_update_handover(); }

void update_boot(HaskAppState* app, bool snapshot) {
  // A snapshot may run beside a recording hask: it never checks, downloads or swaps folders.
  if (snapshot) return;
  app->update = corva_update_start(kProduct, kHaskVersion, kHaskUpdateKey);
  corva_update_set_auto(app->update, app->settings.updates != 0);
}

void update_teardown(HaskAppState* app) {
  corva_update_stop(app->update);
  app->update = nullptr;
}

bool update_possible(const HaskAppState* app) { return corva_update_can_update(app->update); }

int update_state(const HaskAppState* app, CorvaUpdateStatus* status) {
  CorvaUpdateStatus own;
  if (!status) status = &own;
  corva_update_peek(app->update, status);
  return app->update ? status->state : CORVA_UPDATE_OFF;
}

void update_request_install(HaskAppState* app) { app->update_install_request = 1; }

void update_tick(HaskAppState* app, uint32_t now) {
  if (app->update && corva_update_poll(app->update, &app->update_status)) {
    const CorvaUpdateStatus& st = app->update_status;
    const bool ready = st.state == CORVA_UPDATE_READY;
    update_notice_post(app, st.notice_text[0] ? st.notice_text : st.notice_title, true, now,
                       ready ? kReadyNoticeMs : kNoticeMs);
  }
  update_install_tick(app, now);
}

void update_install_tick(HaskAppState* app, uint32_t now) {
  if (app->update_install_request) {
    app->update_install_request = 0;
    if (armed(app)) {
      app->update_after_session = 1;
      toast(app, "AFTER THE SESSION");
    } else if (app->update) {
      settings_sync(app);
      hask_settings_save(&app->settings);
      if (corva_update_install(app->update, 1)) {
        hask_logf("update: installed, hask starts again once this run has ended");
        app->quit_requested = 1;
      }
    }
  }
  if (app->update_after_session && !armed(app)) {
    app->update_after_session = 0;
    ready_notice(app, now);
  }
}

void update_row_text(const HaskAppState* app, char* out, int size) {
  if (!out || size <= 0) return;
  if (update_possible(app)) {
    CorvaUpdateStatus st;
    corva_update_peek(app->update, &st);
    corva_update_text(&st, out, size);
    return;
  }
  corva_text_printf(out, (size_t)size, "%s   %s", app->settings.updates ? "THIS COPY DOESN'T" : "OFF", kHaskVersion);
}
