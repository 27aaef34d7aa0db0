// framework/usage.cpp: unpack the packed usage texts and print the current
// applet's, then end the applet.
#include "framework/usage.h"

#include <stdlib.h>
#include <string.h>

#include "framework/applet_table.h"
#include "framework/bzip2_decode.h"
#include "framework/checked.h"
#include "framework/messages.h"
#include "usage_data.h"
#include "version.h"

// Prints the current applet's usage text to standard error and ends the applet. The texts sit
// packed in one blob, unpacked here as NUL-terminated strings in applet-number order.
void put_stderr(const char *text)
{
    must_write_string(2, text);
}

void show_usage_and_exit()
{
    char *texts = static_cast<char *>(try_malloc(usage_blob_length));
    const char *text = nullptr;
    // Without memory or a readable blob the text stays null: nothing is printed, but the applet
    // still ends.
    if (texts) {
        unpack_state *state;
        if (unpack_open(&state, usage_packed, usage_packed_length) == 0) {
            unpack_read(state, texts, usage_blob_length);
            unpack_close(state);
            // Forces a final NUL so the strlen walk below stops inside the buffer.
            texts[usage_blob_length - 1] = 0;
            int number = lookup_applet(current_applet_name);
            if (number >= 0) {
                text = texts;
                // Applet 2 is reached by stepping over texts 0 and 1; the bound stops the walk at
                // the last byte.
                for (int i = 0; i < number && text < texts + usage_blob_length - 1; ++i)
                    text += strlen(text) + 1;
            }
        }
    }
    if (text) {
        put_stderr(version_banner);
        put_stderr(" multi-call binary\n");
        // A text of a single backspace marks an applet without help.
        if (!strcmp(text, "\b")) {
            put_stderr("\nNo help available.\n\n");
        } else {
            put_stderr("\nUsage: ");
            put_stderr(current_applet_name);
            put_stderr(" ");
            put_stderr(text);
            put_stderr("\n\n");
        }
    }
    free(texts);
    fatal_exit();
}
