/* A plain C caller of the installed library. */
#include <stdio.h>
#include <string.h>

#include <tez.h>

/* Looks up an error name, then creates, checks and frees a 64 x 32 gray image; exit codes 1 to 3
   tell which check failed. */
int main(void)
{
    tez_image image;
    memset(&image, 0, sizeof image);
    if (strcmp(tez_err_to_string(tez_err_nomem), "tez_err_nomem") != 0) return 1;
    if (tez_image_create(&image, 64, 32, 0, tez_image_format_gray, 0) != tez_success) return 2;
    if (image.stride != 64 || image.size != 64 * 32) return 3;
    tez_image_destroy(&image);
    printf("consumer ok\n");
    return 0;
}
