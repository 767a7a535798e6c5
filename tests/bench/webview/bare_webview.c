// The engine with nothing of the shell around it: the baseline the shell's
// desktop web view is measured against by tests/bench/webview_bench.sh.
//
//   bare_webview --load URL
//     opens URL in a 1280x800 window and writes "bare: load finished URL" to
//     stderr when the engine reports the load finished; runs until SIGTERM
//     or SIGINT.
//   bare_webview --roundtrip URL --user-script FILE --value TEXT
//                [--warmup N] [--count N] [--handling FILE]
//     injects FILE before the page's own scripts, starts the page's
//     benchStart(N) once it has loaded, answers every request it posts with
//     window.<method><id>("TEXT") and writes the time between consecutive
//     requests (one full round trip each), in microseconds, to stdout; with
//     --handling FILE, the time from each request's arrival until its answer
//     was handed to the engine goes to FILE.
//
// Links nothing but the engine and the toolkit.

// clock_gettime under strict C11.
#define _POSIX_C_SOURCE 200809L

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

// The name the page posts to, the same as the shell's.
#define HANDLER_NAME "merolin"
// Lets the page's first paint and the engine's own work after a load settle
// before the first request.
#define SETTLE_MS 300
// A bound for a wedged engine, never a measure of speed.
#define PATIENCE_S 120

typedef struct {
  GMainLoop* loop;
  WebKitWebView* view;
  const char* value;
  long warmup;
  long count;
  long total;        // requests the page sends: warmup + count
  long arrived;      // requests and the final message seen so far
  gint64* stamps;    // ns, one per arrival
  gint64* handling;  // ns, one per request
  long handled;
  int failed;
  int roundtrip;
  int loaded;
} Bench;

static gint64 NowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (gint64)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static gboolean Quit(gpointer data) {
  g_main_loop_quit(((Bench*)data)->loop);
  return G_SOURCE_CONTINUE;
}

static gboolean GiveUp(gpointer data) {
  Bench* bench = data;
  fprintf(stderr, "bare: gave up after %d s with %ld of %ld messages\n", PATIENCE_S, bench->arrived,
          bench->total + 1);
  bench->failed = 1;
  g_main_loop_quit(bench->loop);
  return G_SOURCE_REMOVE;
}

static gboolean StartPage(gpointer data) {
  Bench* bench = data;
  char script[64];
  snprintf(script, sizeof script, "benchStart(%ld)", bench->total);
  webkit_web_view_evaluate_javascript(bench->view, script, -1, NULL, NULL, NULL, NULL, NULL);
  return G_SOURCE_REMOVE;
}

// A request looks like {"key":"...","method":"NativeStorageGet","id":12}.
static int ParseRequest(const char* text, char* method, size_t methodSize, long* id) {
  const char* m = strstr(text, "\"method\":\"");
  const char* i = strstr(text, "\"id\":");
  if (!m || !i) return 0;
  m += strlen("\"method\":\"");
  const char* end = strchr(m, '"');
  if (!end || (size_t)(end - m) >= methodSize) return 0;
  memcpy(method, m, (size_t)(end - m));
  method[end - m] = '\0';
  *id = strtol(i + strlen("\"id\":"), NULL, 10);
  return 1;
}

static void OnMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                      gpointer data) {
  (void)manager;
  gint64 now = NowNs();
  Bench* bench = data;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (text[0] == '{') {
    if (bench->arrived <= bench->total) bench->stamps[bench->arrived++] = now;
    char method[64];
    long id = 0;
    if (ParseRequest(text, method, sizeof method, &id)) {
      char* script = g_strdup_printf("window.%s%ld(\"%s\")", method, id, bench->value);
      webkit_web_view_evaluate_javascript(bench->view, script, -1, NULL, NULL, NULL, NULL, NULL);
      g_free(script);
    }
    if (bench->loaded && bench->handled < bench->total) {
      bench->handling[bench->handled++] = NowNs() - now;
    }
  } else if (g_str_has_prefix(text, "bench-done:")) {
    if (bench->arrived <= bench->total) bench->stamps[bench->arrived++] = now;
    if (strcmp(text + strlen("bench-done:"), bench->value) != 0) {
      fprintf(stderr, "bare: the page's last answer was '%s'\n", text + strlen("bench-done:"));
      bench->failed = 1;
    }
    g_main_loop_quit(bench->loop);
  }
  g_free(text);
}

static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  Bench* bench = data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (bench->roundtrip) {
    if (!bench->loaded) g_timeout_add(SETTLE_MS, StartPage, bench);
    bench->loaded = 1;
    return;
  }
  fprintf(stderr, "bare: load finished %s\n", webkit_web_view_get_uri(view));
  fflush(stderr);
}

static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                             gpointer data) {
  (void)view;
  (void)event;
  Bench* bench = data;
  fprintf(stderr, "bare: load failed %s: %s\n", uri, error->message);
  bench->failed = 1;
  g_main_loop_quit(bench->loop);
  return TRUE;
}

static int Usage(void) {
  fputs(
      "usage: bare_webview --load URL\n"
      "       bare_webview --roundtrip URL --user-script FILE --value TEXT"
      " [--warmup N] [--count N] [--handling FILE]\n",
      stderr);
  return 2;
}

int main(int argc, char** argv) {
  const char* url = NULL;
  const char* userScript = NULL;
  const char* handlingFile = NULL;
  Bench bench = {.value = "", .warmup = 200, .count = 2000};
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : NULL;
    if (!next) return Usage();
    ++i;
    if (strcmp(arg, "--load") == 0) {
      url = next;
    } else if (strcmp(arg, "--roundtrip") == 0) {
      url = next;
      bench.roundtrip = 1;
    } else if (strcmp(arg, "--user-script") == 0) {
      userScript = next;
    } else if (strcmp(arg, "--value") == 0) {
      bench.value = next;
    } else if (strcmp(arg, "--handling") == 0) {
      handlingFile = next;
    } else if (strcmp(arg, "--warmup") == 0) {
      bench.warmup = strtol(next, NULL, 10);
    } else if (strcmp(arg, "--count") == 0) {
      bench.count = strtol(next, NULL, 10);
    } else {
      return Usage();
    }
  }
  if (!url || bench.warmup < 0 || bench.count < 1) return Usage();
  if (bench.roundtrip && !userScript) return Usage();

  if (!gtk_init_check(&argc, &argv)) {
    fputs("bare: the display cannot be opened\n", stderr);
    return 1;
  }
  bench.loop = g_main_loop_new(NULL, FALSE);
  bench.total = bench.warmup + bench.count;
  bench.stamps = g_new0(gint64, bench.total + 1);
  bench.handling = g_new0(gint64, bench.total);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  bench.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bench.view));

  if (bench.roundtrip) {
    gchar* source = NULL;
    GError* error = NULL;
    if (!g_file_get_contents(userScript, &source, NULL, &error)) {
      fprintf(stderr, "bare: %s\n", error->message);
      return 1;
    }
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(bench.view);
    g_signal_connect(manager, "script-message-received::" HANDLER_NAME, G_CALLBACK(OnMessage),
                     &bench);
    webkit_user_content_manager_register_script_message_handler(manager, HANDLER_NAME);
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    g_free(source);
    g_timeout_add_seconds(PATIENCE_S, GiveUp, &bench);
  }
  g_signal_connect(bench.view, "load-changed", G_CALLBACK(OnLoadChanged), &bench);
  g_signal_connect(bench.view, "load-failed", G_CALLBACK(OnLoadFailed), &bench);
  g_unix_signal_add(SIGTERM, Quit, &bench);
  g_unix_signal_add(SIGINT, Quit, &bench);

  gtk_widget_show_all(window);
  webkit_web_view_load_uri(bench.view, url);
  g_main_loop_run(bench.loop);

  int code = bench.failed ? 1 : 0;
  if (bench.roundtrip && !bench.failed) {
    if (bench.arrived != bench.total + 1) {
      fprintf(stderr, "bare: %ld of %ld messages arrived\n", bench.arrived, bench.total + 1);
      code = 1;
    } else {
      for (long i = bench.warmup; i < bench.total; ++i) {
        printf("%.3f\n", (double)(bench.stamps[i + 1] - bench.stamps[i]) / 1000.0);
      }
      FILE* out = handlingFile ? fopen(handlingFile, "w") : NULL;
      for (long i = bench.warmup; out && i < bench.handled; ++i) {
        fprintf(out, "%.3f\n", (double)bench.handling[i] / 1000.0);
      }
      if (out) fclose(out);
    }
  }
  gtk_widget_destroy(window);
  g_free(bench.stamps);
  g_free(bench.handling);
  g_main_loop_unref(bench.loop);
  return code;
}
