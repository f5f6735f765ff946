/* A program using the installed core: valid C and C++ alike. It parses a
 * document, reads values by key, position and JSON Pointer, walks an array,
 * then parses a broken document and prints its error and offset. */
#include <quarvo.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    const char *text = "{\"name\": \"quarvo\", \"sizes\": [1, 2.5, 16], \"stable\": false, \"notes\": null}";
    quarvo_doc_t *doc = quarvo_parse(text, strlen(text));
    if (!doc || !doc->valid) return 2;

    quarvo_value_t name = quarvo_obj_get(doc->root, "name", 4);
    printf("name: %.*s\n", (int)quarvo_str_len(name), quarvo_get_str(name));

    quarvo_value_t sizes = quarvo_obj_get(doc->root, "sizes", 5);
    double sum = 0;
    quarvo_iter_t it = quarvo_iter_init(sizes);
    while (quarvo_iter_next(&it)) sum += quarvo_get_num(it.value);
    printf("sizes: %u numbers, sum %g, second %g\n", quarvo_size(sizes), sum,
           quarvo_get_num(quarvo_arr_get(sizes, 1)));

    quarvo_value_t stable = quarvo_pointer_get(doc->root, "/stable");
    printf("stable: %s, notes null: %d, missing: %d\n", quarvo_get_bool(stable) ? "true" : "false",
           quarvo_is_null(quarvo_obj_get(doc->root, "notes", 5)),
           quarvo_pointer_get(doc->root, "/sizes/3").doc == NULL);
    quarvo_doc_free(doc);

    const char *broken = "{\"a\": [1 2]}";
    doc = quarvo_parse(broken, strlen(broken));
    if (!doc) return 2;
    printf("broken: valid %d, error %d (%s) at byte %llu\n", doc->valid, doc->error,
           quarvo_error_string(doc->error), (unsigned long long)doc->error_offset);
    quarvo_doc_free(doc);
    return 0;
}
