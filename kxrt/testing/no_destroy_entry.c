/* A runtime module that lacks DestroyKxDevice, for the loader's tests. */
__attribute__((visibility("default"))) int CreateKxDevice(void** device, unsigned* version, unsigned flags)
{
    (void)version;
    (void)flags;
    if (device) *device = 0;
    return -1;
}
