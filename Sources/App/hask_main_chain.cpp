// hask_main chain glue: the effects bank at start (its racks restored from the settings folder,
// the old single-chain settings carried into a sum rack once), the engine's two effects hooks,
// the per-frame upkeep that keeps the bank in step with the settings, the rig and the views, and
// the shutdown after the stream has stopped. Main thread, but for the two hooks, which the audio
// thread calls.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "corva_fxbank.h"
#include "corva_fx_util.h"
#include "corva_fxrack.h"
#include "corva_rig_model.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "corva_voice.h"
#include "hask_compat.h"
#include "hask_log.h"
#include "hask_main.h"

namespace {

constexpr int kChainBlock = 4096;

// Audio thread: the sum of the inputs through the bus rack.
void chain_fx(void* user, float* left, float* right, int frames, double rate) {
  corva_fxbank_process_bus(&static_cast<HaskAppState*>(user)->fxbank, left, right, frames, rate);
}

// Audio thread: asked first with no planes (does any input have a rack?), then run on the planes.
int in_ch_fx(void* user, float** planes, int channels, int frames, double rate) {
  CorvaFxBank* bank = &static_cast<HaskAppState*>(user)->fxbank;
  if (!planes) return corva_fxbank_wants_inputs(bank) ? 1 : 0;
  corva_fxbank_process_inputs(bank, planes, channels, frames, rate);
  return 1;
}

double chain_rate(const HaskAppState* app) { return app->engine.rate > 1000.0 ? app->engine.rate : 48000.0; }

// The settings of the single chain of earlier versions become the sum rack's file, once.
void migrate_legacy(HaskAppState* app, const char* folder) {
  char path[1200];
  snprintf(path, sizeof path, "%s/hask-rack.ini", folder);
  // Through the regular-file opener: a pipe named hask-rack.ini must not hold start-up.
  const int fd = hask_open_regular(path, nullptr);
  if (fd >= 0) {
    close(fd);
    return;
  }
  const HaskSettings& s = app->settings;
  CorvaVoice* voice = new (std::nothrow) CorvaVoice();
  CorvaFxRack* rack = new (std::nothrow) CorvaFxRack();
  if (voice && rack) {
    corva_voice_init(voice, chain_rate(app));
    corva_voice_set(voice, s.chain_on != 0, s.heat);
    corva_voice_set_tone(voice, s.tone);
    corva_voice_set_gate(voice, s.chain_gate != 0, s.threshold_db);
    corva_fxrack_init(rack, voice, kChainBlock, chain_rate(app));
    if (s.tuner_a4 > 0) corva_tuner_set_a4(&rack->tuner, s.tuner_a4);
    for (int i = 0; i < kCorvaFxSlots && i < kLegacySlots; i++) {
      corva_text_cut(rack->slots[i].path, sizeof rack->slots[i].path, s.vst3[i]);
      rack->slots[i].on.store(s.vst3_on[i] != 0 ? 1 : 0, std::memory_order_relaxed);
    }
    corva_text_cut(rack->dir, sizeof rack->dir, folder);
    corva_text_cut(rack->stem, sizeof rack->stem, "hask");
    corva_fxrack_save(rack);
    corva_fxrack_shutdown(rack);
  }
  delete rack;
  delete voice;
}

// Marks the chain's training steps from what the racks now hold.
void chain_training(HaskAppState* app) {
  CorvaFxBank* bank = &app->fxbank;
  const CorvaFxRack* bus = bank->bus.load(std::memory_order_relaxed);
  if (bus && bus->voice) {
    const int on = bus->voice_on != 0 ? 1 : 0;
    if (app->chain_voice_was == 0 && on) train(app, kTrainPolishFlipped);
    app->chain_voice_was = on;
    if (bus->voice->gate_on.load(std::memory_order_relaxed)) train(app, kTrainGateOn);
    if (on && fabsf(bus->voice->heat.load(std::memory_order_relaxed) - app->chain_heat0) > 0.1f)
      train(app, kTrainHeatMoved);
  }
  for (int i = 0; i < bank->count; i++) {
    const CorvaFxRack& rack = bank->items[i]->rack;
    for (const CorvaFxSlot& slot : rack.slots)
      if (slot.handle.load(std::memory_order_relaxed)) train(app, kTrainPluginLoaded);
    if (fabsf(corva_fx_load(rack.sweep.pos)) > 0.04f) train(app, kTrainSweepMoved);
    if (corva_fx_load(rack.limiter.on)) train(app, kTrainLimiterOn);
  }
  const CorvaFxBankRack* shown = corva_fxbank_shown_rack(bank);
  if (shown) {
    if (shown->rack.tuner.in_tune) train(app, kTrainInTune);
    if (app->chain_open && (shown->channel >= 0 || shown->sid[0])) train(app, kTrainOwnChain);
  }
}

}  // namespace

void chain_boot(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  CorvaFxBank* bank = &app->fxbank;
  corva_fxbank_init(bank, kChainBlock, chain_rate(app));
  corva_fxbank_set_key(bank, "F");
  corva_fxbank_set_gate_db(bank, app->settings.threshold_db);
  char folder[1024];
  hask_settings_dir(folder, sizeof folder);
  if (folder[0]) migrate_legacy(app, folder);
  corva_fxbank_restore(bank, folder, "hask");
  app->chain_picked = app->settings.rig_sel;
  const CorvaFxRack* bus = bank->bus.load(std::memory_order_relaxed);
  app->chain_heat0 = bus && bus->voice ? bus->voice->heat.load(std::memory_order_relaxed) : 0.5f;
  app->chain_voice_was = -1;
  // The drawer opens as it was left (the flag was taken from the settings as they were read).
  if (app->chain_open && app->draw) app->view_motion.ease_chain = 1.0f;
  hask_engine_set_in_fx(chain_fx, app);
  hask_engine_set_in_ch_fx(in_ch_fx, app);
}

void chain_tick(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  CorvaFxBank* bank = &app->fxbank;
  HaskSettings& s = app->settings;
  // The picked input of the INPUTS panel replaces a shown station.
  int picked = -1;
  if (app->rig_panel) picked = s.rig_sel;
  if (picked != app->chain_picked) {
    app->chain_picked = picked;
    if (s.chain_st[0]) {
      s.chain_st[0] = '\0';
      hask_settings_save(&s);
    }
  }
  corva_fxbank_set_gate_db(bank, s.threshold_db);
  const CorvaRigDoc* doc = app->rig ? corva_rig_doc(app->rig) : nullptr;
  if (doc) {
    const int scene = app->rig_status.scene >= 0 && app->rig_status.scene <= 3 ? app->rig_status.scene : 0;
    for (int i = 0; i < kCorvaRigStrips; i += 2)
      corva_fxbank_set_pair(bank, i, i < doc->scenes[scene].strip_count && doc->scenes[scene].strips[i].link);
  }
  if (s.chain_st[0]) {
    // The title is the receiver's listing of the station, when it lists it.
    PfRecvListing rows[PFRECV_STATIONS];
    const int n = bc_list(app, rows);
    char title[40] = "";
    for (int i = 0; i < n; i++)
      if (strcmp(rows[i].session_id, s.chain_st) == 0) bc_title(&rows[i], title);
    corva_fxbank_show_station(bank, s.chain_st, title[0] ? title : nullptr);
  }
  else if (picked < 0)
    corva_fxbank_show_bus(bank);
  else
    corva_fxbank_show_channel(bank, picked, app->rig ? corva_rig_channel_name(app->rig, picked) : nullptr);
  bank->reduce_motion = app->reduce_motion ? 1 : 0;
  // The shown rack's tuner and gate meter run only while the chain drawer is open or sliding.
  bank->on_screen = app->chain_open || app->view_motion.dock_chain > 0 ? 1 : 0;
  corva_fxbank_tick(bank, mono_now());
  char message[160];
  if (corva_fxbank_message(bank, message, sizeof message)) toast(app, message);
  chain_training(app);
}

void chain_teardown(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hask_engine_set_in_fx(nullptr, nullptr);
  hask_engine_set_in_ch_fx(nullptr, nullptr);
  corva_fxbank_shutdown(&app->fxbank);
}
