// Our CLAP host library: what every front end of the plug-in needs to host
// its CLAP instance (the tests, the tools, the standalone program, the LV2
// and VST3 modules). The .clap is reached only through its ABI.
//   library.h      the entry, opened with dlopen or linked in
//   host_side.h    the one clap_host_t, its extensions and requests
//   timers.h       the one timer service
//   instance.h     an instance and its main-thread calls
//   processor.h    the audio side: pending changes, chunked process, reports
//   main_thread.h  a main-thread stand-in for hosts without one
//   process_call.h the one assembly of clap_process_t
//   audio_block.h  buffers for single calls (tests, tools)
//   events.h       event lists
//   streams.h      state streams and the bounded state-file reader
#pragma once
#include "audio_block.h"
#include "events.h"
#include "host_side.h"
#include "instance.h"
#include "library.h"
#include "main_thread.h"
#include "process_call.h"
#include "processor.h"
#include "streams.h"
#include "timers.h"
