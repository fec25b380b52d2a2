/* Anchor of the WebSocket echo bench: a plain echo server on libwebsockets'
 * public interface, as a user of that library would write one. Each whole
 * message is sent back as one binary (or text) message; one message in flight
 * per connection. Prints "ready" once listening.
 * Usage: lws_echo_server PORT */
#include <libwebsockets.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct echo_conn
{
    unsigned char* buf; /* LWS_PRE bytes of room, then the message */
    size_t len;
    size_t cap;
    int binary;
    int ready; /* a whole message waits to go back */
};

static volatile sig_atomic_t g_stop;

static void on_signal(int sig)
{
    (void)sig;
    g_stop = 1;
}

static int echo_cb(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in, size_t len)
{
    struct echo_conn* c = (struct echo_conn*)user;
    switch (reason)
    {
    case LWS_CALLBACK_ESTABLISHED:
        memset(c, 0, sizeof(*c));
        break;
    case LWS_CALLBACK_RECEIVE:
        if (c->ready)
            return -1; /* the client sends one message at a time */
        if (LWS_PRE + c->len + len > c->cap)
        {
            size_t cap = (LWS_PRE + c->len + len) * 2;
            unsigned char* p = (unsigned char*)realloc(c->buf, cap);
            if (p == NULL)
                return -1;
            c->buf = p;
            c->cap = cap;
        }
        memcpy(c->buf + LWS_PRE + c->len, in, len);
        c->len += len;
        if (lws_is_first_fragment(wsi))
            c->binary = lws_frame_is_binary(wsi);
        if (lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0)
        {
            c->ready = 1;
            lws_callback_on_writable(wsi);
        }
        break;
    case LWS_CALLBACK_SERVER_WRITEABLE:
        if (c->ready)
        {
            int n = lws_write(wsi, c->buf + LWS_PRE, c->len, c->binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT);
            if (n < (int)c->len)
                return -1;
            c->len = 0;
            c->ready = 0;
        }
        break;
    case LWS_CALLBACK_CLOSED:
        free(c->buf);
        c->buf = NULL;
        break;
    default:
        break;
    }
    return 0;
}

static const struct lws_protocols protocols[] = {
    {"echo", echo_cb, sizeof(struct echo_conn), 1 << 17, 0, NULL, 0},
    {NULL, NULL, 0, 0, 0, NULL, 0},
};

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    lws_set_log_level(LLL_ERR, NULL);
    struct lws_context_creation_info info;
    memset(&info, 0, sizeof(info));
    info.port = atoi(argv[1]);
    info.iface = "127.0.0.1";
    info.protocols = protocols; /* the first protocol serves clients that name none */
    info.pt_serv_buf_size = 1 << 17;
    struct lws_context* ctx = lws_create_context(&info);
    if (ctx == NULL)
    {
        fprintf(stderr, "lws_create_context failed\n");
        return 1;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    printf("ready\n");
    fflush(stdout);
    while (!g_stop && lws_service(ctx, 0) >= 0)
    {
    }
    lws_context_destroy(ctx);
    return 0;
}
