//*****************************************************************************
// mpu.h - The memory protection unit: regions (base, size, access
// permissions, never-execute, subregion disables), enable with the default
// map for privileged code and for the HardFault and NMI handlers.
//*****************************************************************************

#ifndef DRIVERLIB_MPU_H
#define DRIVERLIB_MPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// MPUEnable: what the MPU leaves to the default memory map.
#define MPU_CONFIG_NONE         0x00000000u
#define MPU_CONFIG_HARDFLT_NMI  0x00000002u // the HardFault and NMI handlers are checked too
#define MPU_CONFIG_PRIV_DEFAULT 0x00000004u // privileged code uses the default map where no region is

// MPURegionSet flags, or-ed: one size, one permission, execute or not, the
// disabled subregions (regions of 256 bytes and more), enabled or not.
#define MPU_RGN_SIZE_32B   (4u << 1)
#define MPU_RGN_SIZE_64B   (5u << 1)
#define MPU_RGN_SIZE_128B  (6u << 1)
#define MPU_RGN_SIZE_256B  (7u << 1)
#define MPU_RGN_SIZE_512B  (8u << 1)
#define MPU_RGN_SIZE_1K    (9u << 1)
#define MPU_RGN_SIZE_2K    (10u << 1)
#define MPU_RGN_SIZE_4K    (11u << 1)
#define MPU_RGN_SIZE_8K    (12u << 1)
#define MPU_RGN_SIZE_16K   (13u << 1)
#define MPU_RGN_SIZE_32K   (14u << 1)
#define MPU_RGN_SIZE_64K   (15u << 1)
#define MPU_RGN_SIZE_128K  (16u << 1)
#define MPU_RGN_SIZE_256K  (17u << 1)
#define MPU_RGN_SIZE_512K  (18u << 1)
#define MPU_RGN_SIZE_1M    (19u << 1)
#define MPU_RGN_SIZE_2M    (20u << 1)
#define MPU_RGN_SIZE_4M    (21u << 1)
#define MPU_RGN_SIZE_8M    (22u << 1)
#define MPU_RGN_SIZE_16M   (23u << 1)
#define MPU_RGN_SIZE_32M   (24u << 1)
#define MPU_RGN_SIZE_64M   (25u << 1)
#define MPU_RGN_SIZE_128M  (26u << 1)
#define MPU_RGN_SIZE_256M  (27u << 1)
#define MPU_RGN_SIZE_512M  (28u << 1)
#define MPU_RGN_SIZE_1G    (29u << 1)
#define MPU_RGN_SIZE_2G    (30u << 1)
#define MPU_RGN_SIZE_4G    (31u << 1)

// Privileged / unprivileged (user) access.
#define MPU_RGN_PERM_PRV_NO_USR_NO 0x00000000u
#define MPU_RGN_PERM_PRV_RW_USR_NO 0x01000000u
#define MPU_RGN_PERM_PRV_RW_USR_RO 0x02000000u
#define MPU_RGN_PERM_PRV_RW_USR_RW 0x03000000u
#define MPU_RGN_PERM_PRV_RO_USR_NO 0x05000000u
#define MPU_RGN_PERM_PRV_RO_USR_RO 0x06000000u

#define MPU_RGN_PERM_EXEC   0x00000000u
#define MPU_RGN_PERM_NOEXEC 0x10000000u

// Subregion n is an eighth of the region, n = 0 at its base.
#define MPU_SUB_RGN_DISABLE_0 0x00000100u
#define MPU_SUB_RGN_DISABLE_1 0x00000200u
#define MPU_SUB_RGN_DISABLE_2 0x00000400u
#define MPU_SUB_RGN_DISABLE_3 0x00000800u
#define MPU_SUB_RGN_DISABLE_4 0x00001000u
#define MPU_SUB_RGN_DISABLE_5 0x00002000u
#define MPU_SUB_RGN_DISABLE_6 0x00004000u
#define MPU_SUB_RGN_DISABLE_7 0x00008000u

#define MPU_RGN_ENABLE  0x00000001u
#define MPU_RGN_DISABLE 0x00000000u

// On with ui32MPUConfig (MPU_CONFIG_*), off; both take effect before they
// return (a barrier follows the write).
void MPUEnable(uint32_t ui32MPUConfig);
void MPUDisable(void);
uint32_t MPURegionCountGet(void);
// ui32Addr is aligned to the region's size; ui32Flags as above.
void MPURegionSet(uint32_t ui32Region, uint32_t ui32Addr, uint32_t ui32Flags);
void MPURegionGet(uint32_t ui32Region, uint32_t *pui32Addr, uint32_t *pui32Flags);
void MPURegionEnable(uint32_t ui32Region);
void MPURegionDisable(uint32_t ui32Region);

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_MPU_H
