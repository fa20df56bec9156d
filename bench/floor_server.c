/* The floor of this machine for serving a kept reply over loopback: a server
   that does nothing but read a request and write the same bytes back, one
   epoll thread per CPU it may use, each accepting on the listening socket.
   No parsing, no routing, no headers of its own: what is left is the kernel's
   cost of a request (one read, one write), which no HTTP server goes below.

   Usage: floor_server PORT FILE     (FILE: the whole reply, head and body)
   Built and run by bench/pages_bench.py; not a server for anything else. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static int listener;
static char *reply;
static size_t replySize;

/* A request ends with an empty line; wrk sends whole requests, one at a time. */
static int ends_request(const char *data, ssize_t n) {
  return n >= 4 && memcmp(data + n - 4, "\r\n\r\n", 4) == 0;
}

static void *serve(void *unused) {
  (void)unused;
  int ep = epoll_create1(0);
  struct epoll_event ev = {.events = EPOLLIN | EPOLLEXCLUSIVE, .data.fd = listener};
  epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  struct epoll_event events[256];
  char buffer[16384];
  for (;;) {
    int n = epoll_wait(ep, events, 256, -1);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener) {
        int c = accept4(listener, NULL, NULL, SOCK_NONBLOCK);
        if (c < 0) continue;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        struct epoll_event cev = {.events = EPOLLIN, .data.fd = c};
        epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
        continue;
      }
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        close(fd);
        continue;
      }
      if (ends_request(buffer, got) && send(fd, reply, replySize, MSG_NOSIGNAL) < 0) close(fd);
    }
  }
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor_server PORT FILE\n");
    return 2;
  }
  FILE *f = fopen(argv[2], "rb");
  struct stat st;
  if (f == NULL || fstat(fileno(f), &st) != 0) return 1;
  replySize = (size_t)st.st_size;
  reply = malloc(replySize);
  if (fread(reply, 1, replySize, f) != replySize) return 1;
  fclose(f);
  listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1])),
                                .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, SOMAXCONN) != 0) {
    perror("floor_server: listen");
    return 1;
  }
  cpu_set_t mask;
  int threads = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 1;
  pthread_t thread;
  for (int i = 1; i < threads; ++i) pthread_create(&thread, NULL, serve, NULL);
  serve(NULL);
  return 0;
}
