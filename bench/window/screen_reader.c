/* Reads the pixels of an X display for the window bench, as a user's eyes would: no WebDriver, no help from the
 * program. For each line "grab" on standard input it writes one frame to standard output: a text header
 * "<epoch ms> <x> <y> <width> <height>\n" and then width * height * 3 bytes of RGB, the largest mapped top-level
 * window's content (the whole screen while there is none: width and height 0 and no bytes). The epoch time is taken
 * just before the grab, so a frame that shows the window drawn says it was drawn by then.
 *
 * Usage: quillpost_screen_reader (DISPLAY names the X server) */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

static long long epoch_ms(void) {
    struct timeval now;
    gettimeofday(&now, NULL);
    return (long long)now.tv_sec * 1000 + now.tv_usec / 1000;
}

/* An X error (a window that went away between the listing and the grab) makes the frame empty, never the end. */
static int failed;
static int on_error(Display* display, XErrorEvent* event) {
    (void)display;
    (void)event;
    failed = 1;
    return 0;
}

/* The mapped top-level window with the largest area: without a window manager it is the program's own. */
static int largest_window(Display* display, Window root, Window* found, XWindowAttributes* where) {
    Window parent_back;
    Window root_back;
    Window* children = NULL;
    unsigned int count = 0;
    long best = 0;
    if (!XQueryTree(display, root, &root_back, &parent_back, &children, &count)) return 0;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        failed = 0;
        if (!XGetWindowAttributes(display, children[i], &attributes) || failed) continue;
        if (attributes.map_state != IsViewable || attributes.class != InputOutput) continue;
        const long area = (long)attributes.width * attributes.height;
        if (area > best) {
            best = area;
            *found = children[i];
            *where = attributes;
        }
    }
    if (children != NULL) XFree(children);
    return best > 0;
}

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "screen reader: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(on_error);
    const Window root = DefaultRootWindow(display);
    char line[64];
    unsigned char* rgb = NULL;
    size_t capacity = 0;
    while (fgets(line, sizeof line, stdin) != NULL) {
        if (strncmp(line, "grab", 4) != 0) continue;
        const long long at = epoch_ms();
        Window window = 0;
        XWindowAttributes attributes;
        XImage* image = NULL;
        if (largest_window(display, root, &window, &attributes)) {
            failed = 0;
            /* From the root, so that what is drawn is what the screen shows. */
            image = XGetImage(display, root, attributes.x, attributes.y, (unsigned)attributes.width,
                              (unsigned)attributes.height, AllPlanes, ZPixmap);
            XSync(display, False);
            if (failed && image != NULL) {
                XDestroyImage(image);
                image = NULL;
            }
        }
        if (image == NULL) {
            printf("%lld 0 0 0 0\n", at);
            fflush(stdout);
            continue;
        }
        const size_t size = (size_t)image->width * (size_t)image->height * 3;
        if (size > capacity) {
            free(rgb);
            rgb = malloc(size);
            capacity = rgb != NULL ? size : 0;
        }
        if (rgb == NULL) {
            XDestroyImage(image);
            fprintf(stderr, "screen reader: out of memory\n");
            return 1;
        }
        size_t at_byte = 0;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                rgb[at_byte++] = (unsigned char)((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
                rgb[at_byte++] = (unsigned char)((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
                rgb[at_byte++] = (unsigned char)((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
            }
        }
        printf("%lld %d %d %d %d\n", at, attributes.x, attributes.y, image->width, image->height);
        fwrite(rgb, 1, size, stdout);
        fflush(stdout);
        XDestroyImage(image);
    }
    free(rgb);
    XCloseDisplay(display);
    return 0;
}
