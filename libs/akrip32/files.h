/* Opening the files a sheet names, and the sheet itself. Internal. */
#pragma once

/* Opens a regular file for reading without blocking on a FIFO or device
 * (a sheet may name one). -1 with errno ENOENT when there is none, EINVAL
 * for a file of another kind. */
int files_open_regular(const char *path);
int files_is_regular(const char *path);
int files_is_folder(const char *path);
