# A one-node batch cluster of the calling test's own, sourced by it: a munge key and socket of its
# own, slurm.conf in the test's folder named by SLURM_CONF, state and spool there too. Nothing lands
# in /etc and no service manager is needed; it runs as root or as a plain user, the daemons and the
# jobs as that user.
#   cluster_start DIR   starts munged, slurmctld and slurmd and waits until the node is idle
#   cluster_stop        cancels what is left, stops the daemons by pid and waits until they are gone
# cluster_start exports SLURM_CONF, so sbatch, squeue and scontrol talk to this cluster only.

cluster_dir=""
cluster_node=""
munged_pid=""
slurmctld_pid=""
slurmd_pid=""

cluster_say() { echo "cluster: $*" >&2; }

# The logs, for a failure's message.
cluster_logs() {
  local log
  for log in "$cluster_dir/munge/munged.log" "$cluster_dir/slurmctld.log" "$cluster_dir/slurmd.log"; do
    [ -f "$log" ] || continue
    echo "--- last lines of $log" >&2
    tail -n 30 "$log" >&2
  done
}

# A TCP port nobody is using right now; the start is retried on other ports if it is taken before
# the daemon binds it.
cluster_free_port() {
  local port
  for _ in $(seq 500); do
    port=$((20000 + RANDOM % 30000))
    if command -v ss >/dev/null; then
      [ -z "$(ss -Htan "( sport = :$port )" 2>/dev/null)" ] || continue
    elif (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      continue
    fi
    echo "$port"
    return 0
  done
  return 1
}

# Waits up to $1 tenths of a second for the command after it to succeed.
cluster_wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

cluster_alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

cluster_node_idle() {
  local state
  state=$(sinfo -h -n "$cluster_node" -o %T 2>/dev/null) || return 1
  [ "$state" = idle ]
}

cluster_start_munge() {
  local munge=$cluster_dir/munge
  # munged refuses a key or socket folder that others may write; 711 lets the socket be reached.
  mkdir -p "$munge"
  chmod 711 "$munge"
  (umask 077 && head -c 1024 /dev/urandom > "$munge/munge.key")
  munged --foreground --force --key-file="$munge/munge.key" --socket="$munge/socket" \
    --pid-file="$munge/munged.pid" --log-file="$munge/munged.log" --seed-file="$munge/munged.seed" \
    >"$munge/munged.out" 2>&1 &
  munged_pid=$!
  if ! cluster_wait_for 100 bash -c 'munge --socket="$1" -n | unmunge --socket="$1"' _ "$munge/socket"; then
    cluster_say "munged did not start or does not answer on $munge/socket"
    cat "$munge/munged.out" >&2
    return 1
  fi
}

cluster_write_conf() {
  local ctld_port=$1 slurmd_port=$2 node_line=$3 user
  user=$(id -un)
  : > "$cluster_dir/plugstack.conf"
  cat > "$SLURM_CONF" <<EOF
ClusterName=plindotest
SlurmctldHost=$cluster_node(127.0.0.1)
SlurmUser=$user
SlurmdUser=$user
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster_dir/munge/socket
StateSaveLocation=$cluster_dir/state
SlurmdSpoolDir=$cluster_dir/spool
SlurmctldPidFile=$cluster_dir/slurmctld.pid
SlurmdPidFile=$cluster_dir/slurmd.pid
SlurmctldLogFile=$cluster_dir/slurmctld.log
SlurmdLogFile=$cluster_dir/slurmd.log
PlugStackConfig=$cluster_dir/plugstack.conf
# No cgroups to rely on here: processes are tracked by their parents, tasks are not confined.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
MailProg=/bin/true
# One CPU a task, so the tasks of an array run side by side.
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
# Schedule at once instead of batching submissions, which costs seconds a test.
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
# Finished jobs stay visible to scontrol long enough for the test to read their states.
MinJobAge=3600
ReturnToService=2
$node_line NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=test Nodes=$cluster_node Default=YES MaxTime=INFINITE State=UP
EOF
}

# One try at the two Slurm daemons on two new ports.
cluster_try_slurm() {
  local node_line=$1 ctld_port slurmd_port
  if ! ctld_port=$(cluster_free_port) || ! slurmd_port=$(cluster_free_port); then
    cluster_say "no free TCP port found"
    return 1
  fi
  [ "$ctld_port" != "$slurmd_port" ] || return 1
  cluster_write_conf "$ctld_port" "$slurmd_port" "$node_line"
  rm -rf "$cluster_dir/state" "$cluster_dir/spool"
  mkdir -p "$cluster_dir/state" "$cluster_dir/spool"
  slurmctld -D -i >"$cluster_dir/slurmctld.out" 2>&1 &
  slurmctld_pid=$!
  if ! cluster_wait_for 150 scontrol ping || ! cluster_alive "$slurmctld_pid"; then
    cluster_say "slurmctld did not answer on port $ctld_port"
    cat "$cluster_dir/slurmctld.out" >&2
    return 1
  fi
  slurmd -D >"$cluster_dir/slurmd.out" 2>&1 &
  slurmd_pid=$!
  if ! cluster_wait_for 300 cluster_node_idle; then
    cluster_say "node $cluster_node did not become idle (state: $(sinfo -h -n "$cluster_node" -o %T 2>&1))"
    cat "$cluster_dir/slurmd.out" >&2
    return 1
  fi
}

cluster_stop_pid() {
  local name=$1 pid=$2
  cluster_alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  if ! cluster_wait_for 100 bash -c '! kill -0 "$1" 2>/dev/null' _ "$pid"; then
    cluster_say "$name ($pid) did not end on TERM: killed"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

cluster_stop_slurm() {
  cluster_stop_pid slurmd "$slurmd_pid"
  slurmd_pid=""
  cluster_stop_pid slurmctld "$slurmctld_pid"
  slurmctld_pid=""
}

cluster_start() {
  cluster_dir=$1
  local tool
  for tool in munged munge unmunge slurmctld slurmd sbatch squeue sinfo scontrol scancel; do
    command -v "$tool" >/dev/null || {
      cluster_say "$tool is not installed (Debian: slurmctld slurmd slurm-client munge)"
      return 1
    }
  done
  mkdir -p "$cluster_dir"
  export SLURM_CONF=$cluster_dir/slurm.conf
  cluster_node=$(hostname -s)
  # The node as slurmd sees the hardware: a hand-written line that differs from it drains the node.
  local node_line
  node_line=$(slurmd -C 2>/dev/null | grep '^NodeName=') || {
    cluster_say "slurmd -C did not describe this machine"
    return 1
  }
  cluster_start_munge || return 1
  local try
  for try in 1 2 3; do
    cluster_try_slurm "$node_line" && return 0
    cluster_logs
    cluster_stop_slurm
    cluster_say "start $try of 3 failed"
  done
  return 1
}

cluster_stop() {
  [ -n "$cluster_dir" ] || return 0
  # Jobs first, while slurmd is there to end their processes; a stopped slurmd leaves them running.
  if cluster_alive "$slurmctld_pid"; then
    scancel --full --quiet --user="$(id -un)" 2>/dev/null || true
    cluster_wait_for 150 bash -c '[ -z "$(squeue -h -o %i 2>/dev/null)" ]' || cluster_say "jobs still listed at the stop"
  fi
  # Each job step's slurmstepd has a socket in the spool until it has ended.
  if [ -d "$cluster_dir/spool" ]; then
    cluster_wait_for 100 bash -c '[ -z "$(find "$1" -maxdepth 1 -type s)" ]' _ "$cluster_dir/spool" \
      || cluster_say "job steps still there at the stop: $(find "$cluster_dir/spool" -maxdepth 1 -type s)"
  fi
  cluster_stop_slurm
  cluster_stop_pid munged "$munged_pid"
  munged_pid=""
}
