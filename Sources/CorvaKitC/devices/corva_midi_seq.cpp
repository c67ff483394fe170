// corva_midi_seq: MIDI ports through the ALSA sequencer (see corva_midi_seq.h).
#include "corva_midi_seq.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <new>
#include <cstring>

namespace {

// Keeps one sequencer client with a receiving and a sending port, and links them to other clients'
// ports chosen by name. Listing and picking share one walker over the sequencer's ports, so a
// listed name can be handed back to the pick as long as that port exists. Picks record the
// addresses they connected, because a later pick must disconnect exactly those. Reading decodes
// waiting events into bytes, and sending encodes bytes into events for whoever is subscribed to
// the sending port.
constexpr int kMaxPorts = 64;

struct PortAddr {
  int client, port;
};

}  // namespace

struct CorvaMidiSeq {
  snd_seq_t* seq;
  int in_port, out_port;
  snd_midi_event_t* decoder;
  snd_midi_event_t* encoder;
  PortAddr inputs[kMaxPorts];  // what the input port is connected from
  int input_count;
  PortAddr output;  // client -1: none
  char in_name[kCorvaMidiNameBytes];
  char out_name[kCorvaMidiNameBytes];
};

namespace {

// Calls fn(addr, name) for each port of another client with the capability, until it says stop.
template <typename Fn>
int each_port(CorvaMidiSeq* m, bool inputs, Fn fn) {
  // Both bits are required: READ or WRITE gives the direction, and the SUBS bit allows a
  // subscription, which is how the pick connects.
  const unsigned need = inputs ? (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ)
                               : (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  snd_seq_client_info_t* ci;
  snd_seq_port_info_t* pi;
  snd_seq_client_info_alloca(&ci);
  snd_seq_port_info_alloca(&pi);
  const int self = snd_seq_client_id(m->seq);
  int n = 0;
  // Client -1 makes the query start before the first client; port -1 below does the same for each
  // client's ports.
  snd_seq_client_info_set_client(ci, -1);
  while (snd_seq_query_next_client(m->seq, ci) >= 0) {
    const int client = snd_seq_client_info_get_client(ci);
    // Skips this record's own client, which would otherwise be offered as a link to itself, and
    // the sequencer's system client.
    if (client == self || client == SND_SEQ_CLIENT_SYSTEM) continue;
    snd_seq_port_info_set_client(pi, client);
    snd_seq_port_info_set_port(pi, -1);
    while (snd_seq_query_next_port(m->seq, pi) >= 0) {
      if ((snd_seq_port_info_get_capability(pi) & need) != need) continue;
      if (snd_seq_port_info_get_capability(pi) & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
      char name[kCorvaMidiNameBytes];
      const int len = snprintf(name, sizeof name, "%s:%s", snd_seq_client_info_get_name(ci),
                               snd_seq_port_info_get_name(pi));
      // A cut name could not be matched exactly later, so a port whose full name does not fit is
      // left out.
      if (len <= 0 || len >= (int)sizeof name) continue;
      n++;
      if (!fn(PortAddr{client, snd_seq_port_info_get_port(pi)}, name)) return n;
    }
  }
  return n;
}

bool find_port(CorvaMidiSeq* m, bool inputs, const char* name, PortAddr* out) {
  bool found = false;
  each_port(m, inputs, [&](PortAddr a, const char* n) {
    if (strcmp(n, name) == 0) {
      *out = a;
      found = true;
    }
    return !found;
  });
  return found;
}

void drop_inputs(CorvaMidiSeq* m) {
  for (int i = 0; i < m->input_count; i++)
    snd_seq_disconnect_from(m->seq, m->in_port, m->inputs[i].client, m->inputs[i].port);
  // The list is emptied whatever the disconnects return, since a port that has gone away has no
  // link left to remove.
  m->input_count = 0;
  m->in_name[0] = 0;
}

}  // namespace

CorvaMidiSeq* corva_midi_seq_open(const char* client_name, char* err, int err_size) {
  snd_seq_t* seq = nullptr;
  const int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (rc < 0) {
    if (err && err_size > 0) snprintf(err, (size_t)err_size, "NO MIDI SEQUENCER (%s)", snd_strerror(rc));
    return nullptr;
  }
  CorvaMidiSeq* m = new (std::nothrow) CorvaMidiSeq{};
  if (!m) {
    snd_seq_close(seq);
    return nullptr;
  }
  m->seq = seq;
  // The braces left client at 0, a valid client number, so "no output" needs -1 set explicitly.
  m->output.client = -1;
  snd_seq_set_client_name(seq, client_name && *client_name ? client_name : "corvakit");
  // Capabilities are seen from other clients: they write to the "in" port and read from the "out"
  // port.
  m->in_port = snd_seq_create_simple_port(seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  m->out_port = snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (m->in_port < 0 || m->out_port < 0 || snd_midi_event_new(256, &m->decoder) < 0 ||
      snd_midi_event_new(256, &m->encoder) < 0) {
    if (err && err_size > 0) snprintf(err, (size_t)err_size, "NO MIDI SEQUENCER (no ports)");
    // Close frees whichever of the two coders exists; the record is zeroed, so one not yet made is
    // null.
    corva_midi_seq_close(m);
    return nullptr;
  }
  // Turns running status off, so each decoded message carries its status byte: two note-ons on one
  // channel both start with 0x90.
  snd_midi_event_no_status(m->decoder, 1);
  return m;
}

void corva_midi_seq_close(CorvaMidiSeq* m) {
  if (!m) return;
  if (m->decoder) snd_midi_event_free(m->decoder);
  if (m->encoder) snd_midi_event_free(m->encoder);
  snd_seq_close(m->seq);
  delete m;
}

int corva_midi_seq_list(CorvaMidiSeq* m, bool inputs, char (*names)[kCorvaMidiNameBytes], int capacity) {
  if (!m || !names || capacity <= 0) return 0;
  int count = 0;
  each_port(m, inputs, [&](PortAddr, const char* name) {
    snprintf(names[count++], kCorvaMidiNameBytes, "%s", name);
    return count < capacity;
  });
  return count;
}

bool corva_midi_seq_pick(CorvaMidiSeq* m, bool inputs, const char* name) {
  if (!m) return false;
  const char* want = name ? name : "";
  if (inputs) {
    PortAddr one{};
    // The port is looked up before the old links are dropped, so an unknown name leaves the
    // present choice untouched.
    if (*want && strcmp(want, "*") != 0 && !find_port(m, true, want, &one)) return false;
    drop_inputs(m);
    if (!*want) return true;
    if (strcmp(want, "*") == 0) {
      each_port(m, true, [&](PortAddr a, const char*) {
        // Only ports that accepted the link are recorded; one that refuses is passed over and the
        // walk goes on.
        if (snd_seq_connect_from(m->seq, m->in_port, a.client, a.port) >= 0 && m->input_count < kMaxPorts)
          m->inputs[m->input_count++] = a;
        return m->input_count < kMaxPorts;
      });
    } else {
      if (snd_seq_connect_from(m->seq, m->in_port, one.client, one.port) < 0) return false;
      m->inputs[m->input_count++] = one;
    }
    snprintf(m->in_name, sizeof m->in_name, "%s", want);
    return true;
  }
  PortAddr to{-1, 0};
  if (*want && !find_port(m, false, want, &to)) return false;
  // The new link is made before the old one is removed, so a refusal leaves the old output
  // connected. An empty name skips the connect, and to stays at client -1.
  if (*want && snd_seq_connect_to(m->seq, m->out_port, to.client, to.port) < 0) return false;
  if (m->output.client >= 0) snd_seq_disconnect_to(m->seq, m->out_port, m->output.client, m->output.port);
  m->output = to;
  snprintf(m->out_name, sizeof m->out_name, "%s", want);
  return true;
}

const char* corva_midi_seq_current(const CorvaMidiSeq* m, bool inputs) {
  if (!m) return "";
  return inputs ? m->in_name : m->out_name;
}

int corva_midi_seq_read(CorvaMidiSeq* m, uint8_t* bytes, int capacity) {
  if (!m || !bytes || capacity <= 0) return 0;
  int n = 0;
  snd_seq_event_t* ev = nullptr;
  // The client is non-blocking, so an empty queue gives a negative result and ends the loop.
  while (n < capacity && snd_seq_event_input(m->seq, &ev) >= 0 && ev) {
    const long got = snd_midi_event_decode(m->decoder, bytes + n, capacity - n, ev);
    // Events with no MIDI byte form give zero or a negative result and add nothing.
    if (got > 0) n += (int)got;
  }
  return n;
}

bool corva_midi_seq_send(CorvaMidiSeq* m, const uint8_t* bytes, int length) {
  if (!m || !bytes || length <= 0 || m->output.client < 0) return false;
  // Drops any message left incomplete by an earlier call, so each message must arrive whole within
  // one call.
  snd_midi_event_reset_encode(m->encoder);
  for (int i = 0; i < length; i++) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    // A result of 1 marks a complete event: for 0x90 0x3C 0x40 the first two bytes give 0 and the
    // third yields the note-on.
    if (snd_midi_event_encode_byte(m->encoder, bytes[i], &ev) <= 0) continue;
    snd_seq_ev_set_source(&ev, m->out_port);
    // Addresses the event to the port's subscribers, so the link made by the pick decides where it
    // goes; direct delivery bypasses the queues.
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    if (snd_seq_event_output_direct(m->seq, &ev) < 0) return false;
  }
  return true;
}
