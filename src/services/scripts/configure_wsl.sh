#!/bin/bash
set -e



echo "Configuring WSL modules..."
echo "# /etc/modules is obsolete and has been replaced by /etc/modules-load.d/.
# Please see modules-load.d(5) and modprobe.d(5) for details.
#
# Updating this file still works, but it is undocumented and unsupported.

veth
ipip
tunnel4
ip_tunnel
wireguard
curve25519_x86_64
libchacha20poly1305
chacha_x86_64
poly1305_x86_64
ip6_udp_tunnel
udp_tunnel
libcurve25519_generic
libchacha
xt_statistic
xt_addrtype
xt_nat
xt_MASQUERADE
xt_mark
ipt_REJECT
nf_reject_ipv4
xt_tcpudp
nft_chain_nat
nf_nat
nf_conntrack_netlink
nf_conntrack
xt_conntrack
xt_comment
nft_compat
nf_tables
tls
nvme_fabrics
binfmt_misc
nls_iso8859_1
aesni_intel
crypto_simd
cryptd
psmouse
input_leds
sch_fq_codel
br_netfilter
bridge
stp
llc
overlay
drm
efi_pstore
virtio_rng
ip_tables
x_tables
autofs4
xt_LOG
nf_log_syslog
nf_defrag_ipv6
nf_defrag_ipv4
libcrc32c
8021q
garp
mrp
video
wmi
dm_multipath
msr
nfnetlink" | sudo tee /etc/modules-load.d/modules.conf

echo "Configuring startup script..."
echo "mount --make-rshared /
mkdir -p /run/nvidia/validations
touch /run/nvidia/validations/host-driver-ready
touch /run/nvidia/validations/toolkit-ready
touch /run/nvidia/validations/cuda-ready
touch /run/nvidia/validations/plugin-ready" | sudo tee /etc/startup.sh
sudo chmod +x /etc/startup.sh

echo "Creating wsl.conf..."
echo "[boot]
systemd=true
command="/etc/startup.sh"" | sudo tee /etc/wsl.conf

